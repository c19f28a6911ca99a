// A skin plaza on the loopback address for the wardrobe's end-to-end case (the plaza's development
// form): answers one skin code and one accessory code, 404 for the rest, and logs each request's
// path to stdout. Usage: node plaza_server.mjs  (prints "port <n>" first).
import http from 'node:http';

const SKIN = {
  ok: true,
  item: { title: '广场测试小猫', author: '@e2e', shortCode: 'ZQ2D-E2EPLZ', skin: { furColor: '#c98a3c', eyeColorTop: '#3a7bd5', pattern: 'tabby' },
    accessories: { headTop: 'chef-hat', face: null, neck: null } },
};

const server = http.createServer((req, res) => {
  console.log(`request ${req.method} ${req.url}`);
  if (req.url === '/api/skins/code/ZQ2D-E2EPLZ') {
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    res.end(JSON.stringify(SKIN));
    return;
  }
  res.writeHead(404, { 'access-control-allow-origin': '*' });
  res.end();
});
server.listen(0, '127.0.0.1', () => console.log(`port ${server.address().port}`));
process.on('SIGTERM', () => server.close(() => process.exit(0)));
