// Connection checks as a client makes them first: auth.test tells who the
// caller is, api.test echoes its arguments, and the credential refusals the
// client surfaces with the twin's own error words.
'use strict';

const { describe, test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const {
  startTwin,
  stopTwin,
  reset,
  client,
  twoCredentials,
  actingAs,
  platformError,
} = require('./harness');
const world = require('./world');

// The answer without the metadata the client library adds on its own.
function body(answer) {
  const { response_metadata: _ignored, ...rest } = answer;
  return rest;
}

let twin;
before(async () => {
  twin = await startTwin();
});
after(async () => {
  assert.equal(await stopTwin(twin), 0);
});
beforeEach(async () => {
  await reset(twin);
});

describe('auth.test', () => {
  test('answers the default caller, its team and its bot identity as the world holds them', async () => {
    const me = world.caller;
    const team = world.teamOf(me);
    assert.ok(team, 'the caller belongs to a seeded team');
    assert.equal(me.is_bot, true);
    const answer = await client(twin).auth.test();
    assert.deepEqual(body(answer), {
      ok: true,
      // The team's workspace address comes back on the address the client used.
      url: `${twin.base}/`,
      team: team.name,
      team_id: me.team_id,
      user: me.name,
      user_id: me.id,
      bot_id: me.bot_id,
      app_id: me.app_id,
      is_enterprise_install: false,
    });
  });

  test('a caller named by the actor header answers as that user, without bot keys', async () => {
    const other = world.seed.state_user.actor_b;
    assert.notEqual(other.is_bot, true);
    const answer = await actingAs(twin, 'actor_b').auth.test();
    assert.equal(answer.user_id, other.id);
    assert.equal(answer.user, other.name);
    assert.equal(answer.team_id, other.team_id);
    assert.equal(answer.team, world.teamOf(other).name);
    for (const key of ['bot_id', 'app_id', 'app_name']) {
      assert.equal(key in answer, false, `${key} is absent for a person`);
    }
  });

  test('every non-empty token is usable and answers the same caller', async () => {
    for (const token of ['xoxb-e2e-bot-token', 'xoxp-e2e-user-token', 'not-a-slack-token']) {
      const answer = await client(twin, token).auth.test();
      assert.equal(answer.user_id, world.caller.id, token);
    }
  });
});

describe('api.test', () => {
  // The client sends a form, so every echoed value is text.
  const echoes = [
    {
      name: 'arguments come back as form text',
      args: { channel: 'C123', count: 3, flag: true, text: 'héllo & <you>' },
      want: { channel: 'C123', count: '3', flag: 'true', text: 'héllo & <you>' },
    },
    { name: 'the token field is left out', args: { token: 'xoxb-in-body', q: 'x' }, want: { q: 'x' } },
    {
      name: 'a nested object arrives as its JSON text',
      args: { obj: { a: [1, 2] } },
      want: { obj: '{"a":[1,2]}' },
    },
    { name: 'no arguments give no args', args: {}, want: undefined },
  ];

  for (const { name, args, want } of echoes) {
    test(name, async () => {
      for (const [who, c] of [
        ['with a token', client(twin)],
        ['without a token', client(twin, null)],
      ]) {
        const answer = await c.api.test(args);
        assert.equal(answer.ok, true, who);
        assert.deepEqual(answer.args, want, who);
      }
    });
  }

  const failures = [
    {
      name: 'the error argument becomes the error code, and stays in args',
      args: { error: 'my_error', foo: 'bar' },
      want: { error: 'my_error', foo: 'bar' },
    },
    { name: 'an error argument alone', args: { error: 'boom' }, want: { error: 'boom' } },
  ];

  for (const { name, args, want } of failures) {
    test(name, async () => {
      const data = await platformError(client(twin, null).api.test(args));
      assert.equal(data.ok, false);
      assert.equal(data.error, args.error);
      assert.deepEqual(data.args, want);
    });
  }
});

describe('credential refusals', () => {
  const general = world.channelNamed('general');
  const cases = [
    { name: 'no token, auth.test', who: 'none', method: 'auth.test', args: {}, want: 'not_authed' },
    {
      name: 'no token, conversations.history',
      who: 'none',
      method: 'conversations.history',
      args: { channel: general.id },
      want: 'not_authed',
    },
    {
      name: 'two credentials, conversations.history',
      who: 'two',
      method: 'conversations.history',
      args: { channel: general.id },
      want: 'invalid_auth',
    },
    // auth.test names an unusable credential with its own word.
    { name: 'two credentials, auth.test', who: 'two', method: 'auth.test', args: {}, want: 'not_authed' },
    {
      name: 'an actor naming no user, auth.test',
      who: 'stranger',
      method: 'auth.test',
      args: {},
      want: 'invalid_auth',
    },
  ];
  const clients = {
    none: () => client(twin, null),
    two: () => twoCredentials(twin),
    stranger: () => actingAs(twin, 'nobody-at-all'),
  };

  for (const { name, who, method, args, want } of cases) {
    test(name, async () => {
      const data = await platformError(clients[who]().apiCall(method, args));
      assert.equal(data.ok, false);
      assert.equal(data.error, want);
    });
  }
});
