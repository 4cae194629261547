// A recorder's event listener with the npm onvif client: cam.on('event')
// pulls from a pull point over keep-alive connections. It waits for the
// sample events of the subscription, then sets the relay (inactive, then
// active) and changes a video encoder from a second, plain connection, and
// waits for the relay event, its return and the configuration event.
// Prints what it saw as one flat JSON object of texts.
// Usage: node onvif_events_client.js <node_modules dir> <port>
const http = require('http');
const path = require('path');
const Cam = require(path.join(process.argv[2], 'onvif')).Cam;
const port = Number(process.argv[3]);

// Every request of the listener goes through one keep-alive agent (the
// client sends pulls to the subscription address with the global agent);
// its connections and requests are counted.
const agent = new http.Agent({ keepAlive: true });
let connections = 0;
let requests = 0;
const createConnection = agent.createConnection.bind(agent);
agent.createConnection = (...args) => { connections++; return createConnection(...args); };
const addRequest = agent.addRequest.bind(agent);
agent.addRequest = (...args) => { requests++; return addRequest(...args); };
http.globalAgent = agent;

function call(cam, fn, ...args) {
    return new Promise((resolve, reject) => {
        cam[fn](...args, (err, data) => (err ? reject(new Error(fn + ': ' + err.message)) : resolve(data)));
    });
}

// One SOAP request on a connection of its own.
function soap(body) {
    const xml = '<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope">' +
        '<s:Body>' + body + '</s:Body></s:Envelope>';
    return new Promise((resolve, reject) => {
        const req = http.request({ host: '127.0.0.1', port, path: '/onvif/device_service', method: 'POST', agent: false,
            headers: { 'Content-Type': 'application/soap+xml; charset=utf-8', 'Content-Length': Buffer.byteLength(xml) } },
        (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); });
        req.on('error', reject);
        req.end(xml);
    });
}

const relayState = (token, state) => soap('<SetRelayOutputState xmlns="http://www.onvif.org/ver10/device/wsdl">' +
    `<RelayOutputToken>${token}</RelayOutputToken><LogicalState>${state}</LogicalState></SetRelayOutputState>`);

const seen = [];
const waiters = [];
function waitFor(what, test, ms) {
    return new Promise((resolve, reject) => {
        const found = seen.find(test);
        if (found) return resolve(found);
        const timer = setTimeout(() => reject(new Error('no ' + what + ' within ' + ms + ' ms')), ms);
        waiters.push({ test, resolve: (e) => { clearTimeout(timer); resolve(e); } });
    });
}

function items(part) {
    const out = {};
    for (const it of [].concat(part && part.simpleItem ? part.simpleItem : [])) out[it.$.Name] = String(it.$.Value);
    return out;
}

const cam = new Cam({ hostname: '127.0.0.1', port, timeout: 15000, autoconnect: false, agent });
(async () => {
    await call(cam, 'connect');
    cam.media2Support = false;   // the media service (version 1) is what this device serves
    cam.on('event', (m) => {
        const msg = m.message.message;
        const e = {
            topic: String(m.topic._), at: Date.now(), op: msg.$.PropertyOperation || '',
            source: items(msg.source), data: items(msg.data),
        };
        seen.push(e);
        for (let i = waiters.length - 1; i >= 0; i--)
            if (waiters[i].test(e)) waiters.splice(i, 1)[0].resolve(e);
    });
    const byTopic = (t) => (e) => e.topic === t;
    await waitFor('DigitalInput sample', byTopic('tns1:Device/Trigger/DigitalInput'), 15000);
    const sample = await waitFor('Relay sample', byTopic('tns1:Device/Trigger/Relay'), 15000);
    const relay = sample.source.RelayToken;

    const changed = (state, after) => (e) => e.topic === 'tns1:Device/Trigger/Relay' && e.op === 'Changed' &&
        e.data.LogicalState === state && e.at >= after;
    let t = Date.now();
    await relayState(relay, 'inactive');
    await waitFor('relay event inactive', changed('inactive', t), 10000);
    t = Date.now();
    await relayState(relay, 'active');
    const on = await waitFor('relay event active', changed('active', t), 10000);
    const back = await waitFor('relay return', changed('inactive', on.at), 12000);

    const encoders = [].concat(await call(cam, 'getVideoEncoderConfigurations'));
    const enc = encoders[0];
    await call(cam, 'setVideoEncoderConfiguration', {
        token: enc.$.token, name: enc.name, encoding: enc.encoding, resolution: enc.resolution, quality: 3,
        rateControl: enc.rateControl, H264: enc.H264, sessionTimeout: 'PT60S',
    });
    const cfg = await waitFor('encoder configuration event',
        byTopic('tns1:Configuration/VideoEncoderConfiguration'), 10000);

    const facts = {
        samples: seen.filter((e) => e.op === 'Initialized').map((e) => e.topic.split('/').pop()).join(','),
        relay: seen.filter((e) => e.topic === 'tns1:Device/Trigger/Relay' && e.op === 'Changed')
            .map((e) => e.data.LogicalState).join(','),
        relayReturnMs: String(back.at - on.at),
        encoderToken: enc.$.token,
        encoderEventToken: cfg.source.Token || '',
        connections: String(connections),
        requests: String(requests),
    };
    process.stdout.write(JSON.stringify(facts) + '\n');
    process.exit(0);
})().catch((err) => {
    process.stderr.write(String(err.stack || err) + '\n' + JSON.stringify(seen) + '\n');
    process.exit(1);
});
