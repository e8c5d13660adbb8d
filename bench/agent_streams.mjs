// What the desktop-page benchmarks share: the order statistics they print, their runs summed up, and a watch on the
// agent server's stream requests inside a page frame.
export const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
};
export const fmt = (x) => (x === undefined || Number.isNaN(x) ? '   n/a' : x.toFixed(1).padStart(7));

// In a frame: the agent server's stream requests, when sent, when their first (text) chunk and their end arrived.
export function watchAgentStreams() {
  const now = () => performance.timeOrigin + performance.now();
  window.__benchStreams = [];
  const original = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = String(input instanceof Request ? input.url : input);
    if (!/\/api\/agents\/[^/]+\/stream/.test(url)) return original(input, init);
    const rec = { url, start: now(), first: null, firstText: null, end: null };
    window.__benchStreams.push(rec);
    const res = await original(input, init);
    if (!res.body) return res;
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    const body = new ReadableStream({
      async pull(controller) {
        const { done, value } = await reader.read();
        if (done) {
          rec.end = now();
          controller.close();
          return;
        }
        rec.first ??= now();
        if (rec.firstText === null && decoder.decode(value, { stream: true }).includes('text-delta')) rec.firstText = now();
        controller.enqueue(value);
      },
      cancel: (reason) => reader.cancel(reason),
    });
    return new Response(body, { status: res.status, statusText: res.statusText, headers: res.headers });
  };
}

/** One line of a spread: min, median and max of the runs' medians. */
export function printSpread(label, xs, width) {
  if (xs.length) console.log(`${label.padEnd(width)} median per run: min ${fmt(Math.min(...xs))}  median ${fmt(quantile(xs, 0.5))}  max ${fmt(Math.max(...xs))} ms`);
}

/**
 * Runs `oneRun` `runs` times; each gives rows of samples by key. Prints each run's medians (`done(rows)` says how many
 * of its calls completed), then each labelled key's spread over the runs; returns the runs' medians.
 */
export async function runAndSummarise({ runs, oneRun, labels, done, width }) {
  const medians = [];
  for (let r = 0; r < runs; r++) {
    const rows = await oneRun();
    const m = Object.fromEntries(Object.entries(rows).map(([k, xs]) => [k, xs.length ? quantile(xs, 0.5) : undefined]));
    medians.push(m);
    console.log(`run ${r + 1}: ${done(rows)}; ` + Object.keys(labels).map((k) => `${k} ${fmt(m[k])} ms`).join(';'));
  }
  for (const [key, label] of Object.entries(labels)) printSpread(label, medians.map((m) => m[key]).filter((x) => x !== undefined), width);
  return medians;
}
