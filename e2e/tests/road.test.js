// The request road as a client sees it: unknown methods, the missing-token
// answer and the control plane, through the real binary.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startTwin, stopTwin, request, client } = require('./harness');

let twin;
before(async () => {
  twin = await startTwin();
});
after(async () => {
  assert.equal(await stopTwin(twin), 0);
});

test('an unknown method surfaces as the client error unknown_method', async () => {
  await assert.rejects(client(twin).apiCall('chat.nothing', { x: 1 }), (err) => {
    assert.equal(err.code, 'slack_webapi_platform_error');
    assert.equal(err.data.error, 'unknown_method');
    assert.equal(err.data.req_method, 'chat.nothing');
    return true;
  });
});

test('the no-route answer is byte for byte the service form', async () => {
  const r = await request(twin, 'PUT', '/api/chat.postMessage');
  assert.equal(r.status, 200);
  assert.equal(r.headers['content-type'], 'application/json');
  assert.equal(r.body, '{"error":"unknown_method","ok":false,"req_method":"chat.postMessage"}\n');
});

test('an unknown control path answers 404 with its message', async () => {
  const r = await request(twin, 'GET', '/_quelvo/nothing');
  assert.equal(r.status, 404);
  assert.equal(JSON.parse(r.body).message, 'unknown control endpoint /_quelvo/nothing');
});
