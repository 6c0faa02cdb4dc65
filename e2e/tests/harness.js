// Starts the real twin on a free loopback port, talks to it with the
// official client, and stops it by its process id.
'use strict';

const { spawn } = require('node:child_process');
const http = require('node:http');
const { WebClient } = require('@slack/web-api');

const BIN = process.env.OSTREL_BIN;

// Starts the twin; resolves once its banner names the bound address.
function startTwin({ env = {}, args = [] } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(BIN, ['--addr', '127.0.0.1:0', '--events=off', ...args], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`twin did not start in time:\n${stderr}`));
    }, 20000);
    child.stdout.on('data', () => {});
    child.stderr.on('data', (chunk) => {
      stderr += chunk.toString();
      const m = stderr.match(/listening on (\S+)/);
      if (m) {
        clearTimeout(timer);
        const port = m[1].split(':').pop();
        resolve({ child, port, base: `http://127.0.0.1:${port}`, stderr: () => stderr });
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`twin exited with ${code} before serving:\n${stderr}`));
    });
  });
}

// Stops the twin by its process id and waits for it to exit.
function stopTwin(twin) {
  return new Promise((resolve) => {
    if (twin.child.exitCode !== null) return resolve(twin.child.exitCode);
    twin.child.removeAllListeners('exit');
    twin.child.on('exit', (code) => resolve(code));
    process.kill(twin.child.pid, 'SIGTERM');
  });
}

// A plain HTTP request to the twin: { status, headers, body }.
function request(twin, method, path, { body = '', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port: twin.port, method, path, headers },
      (res) => {
        let data = '';
        res.on('data', (c) => (data += c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

// Puts the world back to its seeded state through the control plane.
async function reset(twin) {
  const r = await request(twin, 'POST', '/_quelvo/reset');
  if (r.status !== 204) throw new Error(`reset answered ${r.status}: ${r.body}`);
}

// The official client pointed at the twin. No retries: an error is an answer.
// A null token makes a client that sends no credential; options go to the
// WebClient as they are (headers, requestInterceptor, ...).
function client(twin, token = 'xoxb-e2e-bot-token', options = {}) {
  return new WebClient(token ?? undefined, {
    slackApiUrl: `${twin.base}/api/`,
    retryConfig: { retries: 0 },
    rejectRateLimitedCalls: true,
    ...options,
  });
}

// A client that sends its credential twice (two Authorization values): the
// credential is presented but cannot be used.
function twoCredentials(twin) {
  return client(twin, 'xoxb-first', {
    requestInterceptor: (config) => {
      config.headers.Authorization = ['Bearer xoxb-first', 'Bearer xoxb-second'];
      return config;
    },
  });
}

// A client whose actor header names the caller (a user record's key or id).
function actingAs(twin, actor) {
  return client(twin, 'xoxb-e2e-bot-token', { headers: { 'X-Quelvo-Actor': actor } });
}

// Resolves with err.data when the call fails with the twin's error code;
// fails the test when the call succeeds or fails in another way.
async function platformError(call) {
  let answer;
  try {
    answer = await call;
  } catch (err) {
    if (err.code !== 'slack_webapi_platform_error') throw err;
    return err.data;
  }
  throw new Error(`expected a platform error, got ${JSON.stringify(answer)}`);
}

module.exports = {
  startTwin,
  stopTwin,
  request,
  reset,
  client,
  twoCredentials,
  actingAs,
  platformError,
};
