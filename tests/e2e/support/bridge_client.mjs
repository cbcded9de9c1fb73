// Calls the program's bridge as the window `label` does, from outside any browser.
export function bridge_of(program, label = 'main') {
  const address = () => new URL(program.urls[label]);
  const key = () => new URLSearchParams(address().hash.slice(1)).get('key');
  return {
    async call(name, args = {}) {
      const response = await fetch(`${address().origin}/ipc/${encodeURIComponent(name)}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${key()}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      return { status: response.status, body: await response.json() };
    },
    // Collects the payloads of one event until the stream ends.
    async follow(event_name, into) {
      const response = await fetch(`${address().origin}/events`, { headers: { Authorization: `Bearer ${key()}` } });
      const decoder = new TextDecoder();
      let pending = '';
      (async () => {
        for await (const chunk of response.body) {
          pending += decoder.decode(chunk, { stream: true });
          let end;
          while ((end = pending.indexOf('\n\n')) >= 0) {
            const frame = pending.slice(0, end);
            pending = pending.slice(end + 2);
            const name = /^event: (.*)$/m.exec(frame)?.[1];
            const data = /^data: (.*)$/m.exec(frame)?.[1];
            if (name === event_name) into.push(JSON.parse(data));
          }
        }
      })().catch(() => {});
    },
  };
}
