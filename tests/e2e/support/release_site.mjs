// A release site for the updater: a test certificate authority and a loopback HTTPS server
// made with openssl, a minisign key pair made with Debian's minisign, and packages of a
// program folder made with tar and signed with that key, named for their version.
import { execFileSync } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { createServer } from 'node:https';
import path from 'node:path';

function run(program, args, cwd) {
  execFileSync(program, args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

async function make_certificates(folder) {
  const openssl = (...args) => run('openssl', args, folder);
  const curve = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl('req', '-x509', ...curve, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Velmorin Test CA');
  openssl('req', ...curve, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1');
  await writeFile(path.join(folder, 'server.ext'), 'subjectAltName=IP:127.0.0.1\n');
  openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext');
  return {
    ca_file: path.join(folder, 'ca.pem'),
    key: await readFile(path.join(folder, 'server.key')),
    cert: await readFile(path.join(folder, 'server.pem')),
  };
}

export async function open_release_site(folder) {
  await mkdir(folder, { recursive: true });
  const certificates = await make_certificates(folder);
  run('minisign', ['-G', '-W', '-p', 'release.pub', '-s', 'release.key'], folder);
  const pubkey = (await readFile(path.join(folder, 'release.pub'))).toString('base64');

  const files = new Map();
  const requested = [];
  const server = createServer({ key: certificates.key, cert: certificates.cert }, (request, response) => {
    const pathname = new URL(request.url, 'https://127.0.0.1').pathname;
    requested.push(pathname);
    const body = files.get(pathname);
    if (!body) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Length': body.length });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `https://127.0.0.1:${server.address().port}`;

  return {
    ca_file: certificates.ca_file,
    pubkey,
    // The paths asked for, in order.
    requested,
    // What a program folder needs to ask this site for updates.
    updater_settings() {
      return JSON.stringify({ endpoints: [`${origin}/latest.json`], pubkey, ca_file: certificates.ca_file });
    },
    // Packs `program_folder` (named velmorin) as the release `version`, with the folder at the
    // package's top, signs it and publishes it.
    async publish(version, notes, program_folder) {
      const archive = path.join(folder, `velmorin-${version}.tar.gz`);
      run('tar', ['-C', path.dirname(program_folder), '-czf', archive, path.basename(program_folder)], folder);
      // minisign's own trusted comment names the package, and so the version, under the signature.
      run('minisign', ['-S', '-s', 'release.key', '-m', archive], folder);
      const signature = await readFile(`${archive}.minisig`);
      const name = `/velmorin-${version}.tar.gz`;
      files.set(name, await readFile(archive));
      files.set('/latest.json', Buffer.from(JSON.stringify({
        version,
        notes,
        pub_date: '2025-06-01T00:00:00Z',
        platforms: { 'linux-x86_64': { url: `${origin}${name}`, signature: signature.toString('base64') } },
      })));
      return { size: files.get(name).length };
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
