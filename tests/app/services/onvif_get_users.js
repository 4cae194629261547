// Reads the device's accounts with the npm onvif client, logged in with
// the given account; prints them as JSON, or the error and exit code 1.
// Usage: node onvif_get_users.js <node_modules dir> <port> <user> <password>
const path = require('path');
const Cam = require(path.join(process.argv[2], 'onvif')).Cam;
const [port, username, password] = [Number(process.argv[3]), process.argv[4], process.argv[5]];

const cam = new Cam({ hostname: '127.0.0.1', port, username, password, timeout: 5000, autoconnect: false });
cam.getUsers((err, users) => {
    if (err) {
        console.log(JSON.stringify({ error: err.message }));
        process.exit(1);
    }
    console.log(JSON.stringify(users));
});
