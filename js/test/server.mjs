// server.mjs - a small static file server on 127.0.0.1 (an ephemeral port)
// over the repository, for the browser test and the example page.

import {createServer} from 'node:http';
import {readFile} from 'node:fs/promises';
import {dirname, extname, join, normalize} from 'node:path';
import {fileURLToPath} from 'node:url';

export const repository = normalize(join(dirname(fileURLToPath(import.meta.url)), '..', '..'));

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.mjs': 'text/javascript',
  '.js': 'text/javascript',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.png': 'image/png',
};

// Serves the repository's files; resolves to {url, close}. A POST to
// /result hands its body to onResult (the browser test's page reports so).
export function serve(onResult) {
  const server = createServer(async (request, response) => {
    if (request.method === 'POST' && request.url === '/result' && onResult) {
      let body = '';
      request.setEncoding('utf8');
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => {
        response.writeHead(204).end();
        onResult(body);
      });
      return;
    }
    const path = normalize(join(repository, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    if (!path.startsWith(repository)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(path);
      response.writeHead(200, {'content-type': kTypes[extname(path)] ?? 'application/octet-stream'});
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({url: `http://127.0.0.1:${server.address().port}`, close: () => server.close()});
    });
  });
}

// Run directly (node js/test/server.mjs), it serves until stopped and
// prints the example page's address.
if (import.meta.url === `file://${process.argv[1]}`) {
  const {url} = await serve();
  console.log(`${url}/examples/web/index.html`);
}
