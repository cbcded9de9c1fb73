// A copy of the built program folder at 1.1.9 that asks a loopback release site for updates,
// and a release 1.2.0 of the same program told apart by a marker file.
import { chmod, readdir, readlink, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { copy_program } from './program.mjs';
import { open_release_site } from './release_site.mjs';

export const RELEASE_NOTES = '- Faster start\n\n* <b>Fixed</b> paste\n•Better hints';
export const MARKER = 'release-marker.txt';
// What a release package holds to mark the program's folder as its own; it lists what the
// release put in the folder, or is empty in a folder unpacked from an earlier release.
export const OWN_FOLDER_MARKER = '.velmorin-release';

async function program_folder(folder, settings, extra_files = {}) {
  await copy_program(folder);
  await writeFile(path.join(folder, 'updater.json'), settings);
  for (const [name, text] of Object.entries(extra_files)) await writeFile(path.join(folder, name), text);
}

// `own_folder`: the copy's folder is marked as unpacked from a release package; `beside`:
// files of the user's in that folder; `new_program`: the release's program, a script, in place
// of the built one.
export async function prepare_self_update(root, { own_folder = true, beside = {}, new_program } = {}) {
  const site = await open_release_site(path.join(root, 'site'));
  const apps = path.join(root, 'apps');
  const folder = path.join(apps, 'velmorin');
  await program_folder(folder, site.updater_settings(), { ...(own_folder ? { [OWN_FOLDER_MARKER]: '' } : {}), ...beside });
  // Packed in its one folder, whose marker lists what it holds.
  const release = path.join(root, 'release', 'velmorin');
  await program_folder(release, site.updater_settings(), { [MARKER]: 'velmorin 1.2.0\n' });
  if (new_program) {
    await writeFile(path.join(release, 'velmorin'), new_program);
    await chmod(path.join(release, 'velmorin'), 0o755);
  }
  await writeFile(path.join(release, OWN_FOLDER_MARKER), [...(await readdir(release)), OWN_FOLDER_MARKER].join('\n') + '\n');
  const published = await site.publish('1.2.0', RELEASE_NOTES, release);
  return { site, apps, folder, program: path.join(folder, 'velmorin'), package_size: published.size };
}

// Processes whose executable is `program` (by path; a replaced file shows " (deleted)").
export async function processes_running(program) {
  const found = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const exe = await readlink(`/proc/${name}/exe`).catch(() => null);
    if (exe === program) found.push(Number(name));
  }
  return found;
}
