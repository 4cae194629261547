// RTSP over WebSocket in front of a plain RTSP server, made with the npm
// `ws` server: each WebSocket connection (sub-protocol rtsp.onvif.org) is
// joined to a new TCP connection to the RTSP server; binary frames carry
// the bytes both ways. With --auth USER:PASS the upgrade needs HTTP Basic.
//   node ws_rtsp_bridge.js WS_PORT RTSP_PORT [--auth USER:PASS]
// Prints "ready" once it listens on 127.0.0.1.
'use strict';
const path = require('path');
const net = require('net');
const http = require('http');
const WebSocket = require(path.join(__dirname, '..', 'node', 'node_modules', 'ws'));

const [wsPort, rtspPort] = process.argv.slice(2, 4).map(Number);
const authAt = process.argv.indexOf('--auth');
const auth = authAt > 0 ? 'Basic ' + Buffer.from(process.argv[authAt + 1]).toString('base64') : null;

const server = http.createServer();
const wss = new WebSocket.Server({
  noServer: true,
  handleProtocols: (protocols) => (protocols.has('rtsp.onvif.org') ? 'rtsp.onvif.org' : false),
});
server.on('upgrade', (req, socket, head) => {
  if (auth && req.headers.authorization !== auth) {
    socket.end('HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm="ws"\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    const tcp = net.connect(rtspPort, '127.0.0.1');
    tcp.on('data', (d) => ws.send(d, { binary: true }));
    tcp.on('close', () => ws.close());
    tcp.on('error', () => ws.close());
    ws.on('message', (d) => tcp.write(d));
    ws.on('close', () => tcp.destroy());
  });
});
server.listen(wsPort, '127.0.0.1', () => console.log('ready'));
