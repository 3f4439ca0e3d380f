#!/usr/bin/env node
// A hub stand-in for tests: HTTPS servers on loopback, one per certificate the test made, with
// the answers the hub link's tests need. Started by the test fixture with its configuration in
// HUB_SERVER_CONFIG: {"servers": [{"name", "cert", "key"}], "plain": true, "host": <address>}.
// Prints one line "READY {<name>: <port>, ..., "plain": <port>}" once every server listens on
// the address (127.0.0.1 unless "host" names another).
//
// Routes (every server):
//   /status/<code>       that status, body "status <code>", a test field and a field sent twice
//   /echo                200, JSON of the request's method, headers and body
//   /binary              200, a body that is not UTF-8
//   /names?count=<n>[&same=yes]     200, n fields of 9 bytes, all named apart or all alike
//   /redirect?to=<url>[&code=<c>]   <c> (302 when not given) to <url>, with a body
//   /hops?left=<n>       302 to /hops?left=<n - 1> with a body, and 200 "arrived" at 0
//   /big?bytes=<n>[&length=no]      200, n bytes of "a", with a Content-Length unless length=no
//   /slow?ms=<n>         200 "slow" after n milliseconds
//   /sse/basic           an event stream of three events written apart, then its end
//   /sse/euro            "data: " and the first two bytes of a euro sign; on the first release
//                        of "euro" the last byte and "\n\n"; on the second, the end
//   /sse/hold            one event "data: hello\n\n", then silence until the client goes, or
//                        the end on a release of "hold"
//   /sse/401             401 with a body
//   /sse/flood?bytes=<n> an event stream of n bytes (a multiple of 64) written as fast as the
//                        client reads: event k is "data: " k (ten digits) " ", 45 "x", "\n\n"
//   /release/<gate>      opens <gate> once (a waiting stream goes on), 200 "released"
//   /closed              200, JSON {"closedByClient": n}: event streams the client ended
//   /head?bytes=<n>[&interim=<m>][&to=<url>][&restatus=<r>]
//                        a head whose status line and fields, with their CRLFs, are exactly n
//                        bytes ("X-Fill-<k>" fields of "a" make up the rest), then body "head";
//                        with interim, a 103 head of m bytes before it; with to, a 302 to <url>;
//                        with restatus, a field line "HTTP/1.1 200 OK: again" at byte r
//   /fields?count=<n>    200 "fields", with Content-Length and Connection first, then n fields:
//                        field k (from 0) is "X-Same" spelled as "X-Same", "x-same", "X-SAME"
//                        for k % 3 = 0, 1, 2 when k % 4 = 3, else "X-F<k>"; its value is k
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');

const config = JSON.parse(process.env.HUB_SERVER_CONFIG);
const gates = new Map();  // name -> {waiting: [resolve], opened: count}
let closedByClient = 0;

function gate(name) {
  if (!gates.has(name)) gates.set(name, {waiting: [], opened: 0});
  return gates.get(name);
}

function waitFor(name) {
  const g = gate(name);
  if (g.opened > 0) {
    g.opened -= 1;
    return Promise.resolve();
  }
  return new Promise((resolve) => g.waiting.push(resolve));
}

function release(name) {
  const g = gate(name);
  const next = g.waiting.shift();
  if (next) next(); else g.opened += 1;
}

function eventStream(req, res) {
  res.writeHead(200, {'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache'});
  res.flushHeaders();
  let ended = false;
  res.on('close', () => {
    if (!res.writableFinished) closedByClient += 1;
    ended = true;
  });
  return {
    write: (bytes) => { if (!ended) res.write(bytes); },
    end: () => { if (!ended) res.end(); },
  };
}

// Returns `statusLine` and `fields` ([name, value] pairs) as a head, each line with its CRLF but
// without the blank line that ends it; given `bytes`, filled out as fill() does.
function rawHead(statusLine, fields, bytes) {
  const lines = fields.map(([n, v]) => n + ': ' + v + '\r\n').join('');
  return fill(statusLine + '\r\n' + lines, bytes);
}

// Returns `head` filled out to exactly `bytes` bytes with "X-Fill-<k>" fields of about 4 kB.
function fill(head, bytes) {
  for (let k = 0; head.length < bytes; ++k) {
    const prefix = 'X-Fill-' + k + ': ';
    const left = bytes - head.length - prefix.length - 2;
    head += prefix + 'a'.repeat(left > 8000 ? 4000 : left) + '\r\n';
  }
  if (bytes !== undefined && head.length !== bytes) {
    throw new Error('no head of ' + bytes + ' bytes');
  }
  return head;
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function handle(req, res, body) {
  const url = new URL(req.url, 'https://loopback');
  const path = url.pathname;
  if (path.startsWith('/status/')) {
    const code = Number(path.slice('/status/'.length));
    res.writeHead(code, {'Content-Type': 'text/plain', 'X-Corvana-Test': 'yes',
                         'X-Twice': ['one', 'two']});
    res.end('status ' + code);
  } else if (path === '/echo') {
    res.writeHead(200, {'Content-Type': 'application/json'});
    res.end(JSON.stringify({method: req.method, headers: req.headers,
                            body: body.toString('utf8')}));
  } else if (path === '/binary') {
    res.writeHead(200, {'Content-Type': 'application/octet-stream'});
    res.end(Buffer.from([0x61, 0xff, 0xfe, 0x62]));
  } else if (path === '/redirect') {
    res.writeHead(Number(url.searchParams.get('code') || '302'),
                  {'Location': url.searchParams.get('to'), 'Content-Type': 'text/plain'});
    res.end('moved');
  } else if (path === '/hops') {
    const left = Number(url.searchParams.get('left'));
    if (left > 0) {
      res.writeHead(302, {'Location': '/hops?left=' + (left - 1), 'Content-Type': 'text/plain'});
      res.end('hop ' + left);
    } else {
      res.writeHead(200, {'Content-Type': 'text/plain'});
      res.end('arrived');
    }
  } else if (path === '/big') {
    let left = Number(url.searchParams.get('bytes'));
    const headers = {'Content-Type': 'text/plain'};
    if (url.searchParams.get('length') !== 'no') headers['Content-Length'] = left;
    res.writeHead(200, headers);
    const chunk = Buffer.alloc(64 * 1024, 0x61);
    res.on('close', () => { left = 0; });
    const more = () => {
      while (left > 0) {
        const n = Math.min(left, chunk.length);
        left -= n;
        if (!res.write(chunk.subarray(0, n))) return res.once('drain', more);
      }
      res.end();
    };
    more();
  } else if (path === '/slow') {
    await delay(Number(url.searchParams.get('ms') || '0'));
    res.writeHead(200, {'Content-Type': 'text/plain'});
    res.end('slow');
  } else if (path === '/sse/basic') {
    const stream = eventStream(req, res);
    for (const word of ['one', 'two', 'three']) {
      stream.write('data: ' + word + '\n\n');
      await delay(30);
    }
    stream.end();
  } else if (path === '/sse/euro') {
    const stream = eventStream(req, res);
    stream.write(Buffer.from([0x64, 0x61, 0x74, 0x61, 0x3a, 0x20, 0xe2, 0x82]));
    await waitFor('euro');
    stream.write(Buffer.from([0xac, 0x0a, 0x0a]));
    await waitFor('euro');
    stream.end();
  } else if (path === '/sse/hold') {
    const stream = eventStream(req, res);
    stream.write('data: hello\n\n');
    await waitFor('hold');
    stream.end();
  } else if (path === '/sse/flood') {
    const stream = eventStream(req, res);
    const lines = Number(url.searchParams.get('bytes')) / 64;
    let next = 0;
    res.on('close', () => { next = lines; });
    const more = () => {
      while (next < lines) {
        let block = '';
        for (const end = Math.min(lines, next + 1024); next < end; ++next) {
          block += 'data: ' + String(next).padStart(10, '0') + ' ' + 'x'.repeat(45) + '\n\n';
        }
        if (!res.write(block)) return res.once('drain', more);
      }
      stream.end();
    };
    more();
  } else if (path === '/sse/401') {
    res.writeHead(401, {'Content-Type': 'text/plain'});
    res.end('unauthorized');
  } else if (path.startsWith('/release/')) {
    release(path.slice('/release/'.length));
    res.writeHead(200, {'Content-Type': 'text/plain'});
    res.end('released');
  } else if (path === '/head') {
    // Written on the socket itself: the HTTP layer would add fields of its own.
    const bytes = Number(url.searchParams.get('bytes'));
    const to = url.searchParams.get('to');
    const close = [['Connection', 'close']];
    let out = '';
    if (url.searchParams.has('interim')) {
      out += rawHead('HTTP/1.1 103 Early Hints', [], Number(url.searchParams.get('interim')));
      out += '\r\n';
    }
    if (to) {
      out += rawHead('HTTP/1.1 302 Found', [['Location', to], ['Content-Length', '0'], ...close],
                     bytes) + '\r\n';
    } else {
      const fields = [['Content-Length', '4'], ...close];
      const restatus = url.searchParams.get('restatus');
      let head = rawHead('HTTP/1.1 200 OK', fields, restatus ? Number(restatus) : bytes);
      if (restatus) head = fill(head + 'HTTP/1.1 200 OK: again\r\n', bytes);
      out += head + '\r\nhead';
    }
    res.socket.end(out);
  } else if (path === '/fields') {
    // Written on the socket itself: the HTTP layer would add fields of its own.
    const count = Number(url.searchParams.get('count'));
    const fields = [['Content-Length', '6'], ['Connection', 'close']];
    for (let k = 0; k < count; ++k) {
      const name = k % 4 === 3 ? ['X-Same', 'x-same', 'X-SAME'][k % 3] : 'X-F' + k;
      fields.push([name, String(k)]);
    }
    res.socket.end(rawHead('HTTP/1.1 200 OK', fields) + '\r\nfields');
  } else if (path === '/names') {
    // Written on the socket itself: the HTTP layer would add fields of its own. Every field
    // line is 9 bytes, whether the names are all different or all the same.
    const count = Number(url.searchParams.get('count'));
    const same = url.searchParams.get('same') === 'yes';
    const fields = [['Content-Length', '5'], ['Connection', 'close']];
    for (let k = 0; k < count; ++k) {
      fields.push([same ? 'fzzz' : 'f' + k.toString(36).padStart(3, '0'), '1']);
    }
    res.socket.end(rawHead('HTTP/1.1 200 OK', fields) + '\r\nnames');
  } else if (path === '/closed') {
    res.writeHead(200, {'Content-Type': 'application/json'});
    res.end(JSON.stringify({closedByClient}));
  } else {
    res.writeHead(404, {'Content-Type': 'text/plain'});
    res.end('not found');
  }
}

function onRequest(req, res) {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    handle(req, res, Buffer.concat(chunks)).catch((e) => {
      res.destroy(e);
    });
  });
}

async function main() {
  const ports = {};
  const listen = (server, name) => new Promise((resolve) => {
    server.listen(0, config.host || '127.0.0.1', () => {
      ports[name] = server.address().port;
      resolve();
    });
  });
  for (const s of config.servers) {
    const server = https.createServer(
        {cert: fs.readFileSync(s.cert), key: fs.readFileSync(s.key)}, onRequest);
    server.on('tlsClientError', () => {});
    await listen(server, s.name);
  }
  if (config.plain) await listen(http.createServer(onRequest), 'plain');
  process.stdout.write('READY ' + JSON.stringify(ports) + '\n');
}

main();
