// The user directory, profiles, presence, do-not-disturb and the team as a
// client sees them through the official client, against the built-in world.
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

const USER_TOKEN = 'xoxp-e2e-user-token';
const me = world.caller;
const users = world.seed.state_user;
const team = world.teamOf(me);

// The world's users once each, as users.list answers them: by id, the copies
// under other keys left out.
const listed = [...new Set(Object.values(users).map((u) => u.id))].sort();
const person = Object.values(users).find(
  (u) => u.team_id === me.team_id && !u.is_bot && !u.deleted && u.profile?.email,
);
const external = Object.values(users).find((u) => u.team_id !== me.team_id);
const dndUser = Object.values(users).find((u) => u.dnd);

let twin;
let bot;
let human;
before(async () => {
  twin = await startTwin();
  bot = client(twin);
  human = client(twin, USER_TOKEN);
});
after(async () => {
  assert.equal(await stopTwin(twin), 0);
});
beforeEach(async () => {
  await reset(twin);
});

describe('directory', () => {
  test('users.list pages through every user once with the paginator', async () => {
    const ids = [];
    for await (const page of bot.paginate('users.list', { limit: 10 })) {
      assert.ok(page.members.length <= 10);
      ids.push(...page.members.map((m) => m.id));
    }
    assert.deepEqual(ids, listed);
    const whole = await bot.users.list({});
    assert.equal(whole.members.length, listed.length);
    assert.equal(whole.response_metadata.next_cursor, '');
  });

  test('users.info answers a member, a bot and refuses an external user', async () => {
    const a = await bot.users.info({ user: person.id });
    assert.equal(a.user.id, person.id);
    assert.equal(a.user.name, person.name);
    assert.equal(a.user.profile.email, person.profile.email);
    const b = await bot.users.info({ user: me.id });
    assert.equal(b.user.is_bot, true);
    assert.equal(b.user.profile.bot_id, me.bot_id);
    assert.equal(b.user.profile.email, null);
    const refused = await platformError(bot.users.info({ user: external.id }));
    assert.equal(refused.error, 'user_not_visible');
    assert.equal((await platformError(bot.users.info({ user: 'U404' }))).error, 'user_not_found');
    // A caller the actor header does not name sees the external user.
    const stranger = await actingAs(twin, 'nobody').users.info({ user: external.id });
    assert.equal(stranger.user.team_id, external.team_id);
  });

  test('users.lookupByEmail ignores letter case and blanks', async () => {
    const found = await bot.users.lookupByEmail({
      email: ` ${person.profile.email.toUpperCase()} `,
    });
    assert.equal(found.user.id, person.id);
    const missing = await platformError(bot.users.lookupByEmail({ email: 'no.one@example.com' }));
    assert.equal(missing.error, 'users_not_found');
    const bad = await platformError(twoCredentials(twin).users.lookupByEmail({ email: 'a@b' }));
    assert.equal(bad.error, 'invalid_auth');
  });
});

describe('profiles', () => {
  test('a profile edit reads back and survives a later post', async () => {
    const set = await human.users.profile.set({ profile: { title: 'Night Shift Lead' } });
    assert.equal(set.profile.title, 'Night Shift Lead');
    assert.equal(set.username, me.name);
    const readBack = await human.users.profile.get({ user: me.id });
    assert.equal(readBack.profile.title, 'Night Shift Lead');
    assert.equal((await bot.users.info({ user: me.id })).user.profile.title, 'Night Shift Lead');

    const general = world.channelNamed('general');
    await bot.chat.postMessage({ channel: general.id, text: 'still me' });
    assert.equal((await bot.users.info({ user: me.id })).user.profile.title, 'Night Shift Lead');
  });

  test('profile edits refuse bot tokens and bad profiles', async () => {
    const gate = await platformError(bot.users.profile.set({ profile: { title: 'x' } }));
    assert.equal(gate.error, 'not_allowed_token_type');
    const bad = await platformError(human.users.profile.set({ profile: '{not json' }));
    assert.equal(bad.error, 'invalid_profile');
    const notAdmin = await platformError(
      human.users.profile.set({ user: person.id, profile: { title: 'x' } }),
    );
    assert.equal(notAdmin.error, 'not_admin');
    assert.equal((await bot.users.info({ user: person.id })).user.profile.title, person.profile.title);
  });

  test('users.identity names the caller and the team', async () => {
    const id = await human.users.identity();
    assert.deepEqual(id.user, { id: me.id, name: me.name });
    assert.deepEqual(id.team, { id: team.id, name: team.name });
    assert.equal((await platformError(bot.users.identity())).error, 'not_allowed_token_type');
  });

  test("the client's multipart users.setPhoto is refused as a body the twin does not read", async () => {
    const png = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
      'base64',
    );
    const refused = await platformError(human.users.setPhoto({ image: png }));
    assert.equal(refused.error, 'invalid_json');
    // The same image as a data URL in a form body is stored.
    const set = await human.apiCall('users.setPhoto', {
      image: `data:image/png;base64,${png.toString('base64')}`,
    });
    assert.match(set.profile.image_192, /_192\.jpg$/);
    assert.equal((await human.users.deletePhoto()).ok, true);
  });
});

describe('presence', () => {
  test('away and back', async () => {
    assert.equal((await bot.users.setPresence({ presence: 'away' })).ok, true);
    assert.equal((await bot.users.getPresence({ user: me.id })).presence, 'away');
    await bot.users.setPresence({ presence: 'auto' });
    const back = await bot.users.getPresence({ user: me.id });
    assert.equal(back.presence, 'active');
    const bad = await platformError(bot.users.setPresence({ presence: 'busy' }));
    assert.equal(bad.error, 'invalid_presence');
    // The client no longer names users.setActive; the method is still served.
    assert.equal((await bot.apiCall('users.setActive')).ok, true);
  });

  test('users.conversations for the caller and for another user', async () => {
    const memberships = Object.values(world.seed.state_membership);
    const publicOf = (id) =>
      memberships
        .filter((m) => m.user === id)
        .map((m) => world.seed.state_channel[m.channel])
        .filter((c) => c && !c.is_im && !c.is_mpim && !c.is_private)
        .map((c) => c.id)
        .sort();
    const mine = await bot.users.conversations({ limit: 999 });
    assert.deepEqual(
      mine.channels.map((c) => c.id),
      publicOf(me.id),
    );
    const theirs = [];
    for await (const page of bot.paginate('users.conversations', { user: person.id, limit: 2 })) {
      theirs.push(...page.channels.map((c) => c.id));
    }
    assert.deepEqual(theirs, publicOf(person.id));
  });
});

describe('do not disturb and team', () => {
  test('dnd.info and dnd.teamInfo', async () => {
    const info = await bot.dnd.info({ user: dndUser.id });
    assert.equal(info.dnd_enabled, dndUser.dnd.dnd_enabled);
    assert.equal(info.next_dnd_start_ts, dndUser.dnd.next_dnd_start_ts);
    const teamInfo = await bot.dnd.teamInfo({ users: `${dndUser.id},${person.id}` });
    assert.deepEqual(teamInfo.users[dndUser.id], dndUser.dnd);
    assert.equal(teamInfo.users[person.id].next_dnd_start_ts, person.dnd ? person.dnd.next_dnd_start_ts : 1);
  });

  test('team.info and team.profile.get', async () => {
    const info = await bot.team.info();
    assert.equal(info.team.id, team.id);
    assert.equal(info.team.name, team.name);
    assert.equal(info.team.url, `${twin.base}/`);
    const refused = await platformError(bot.team.info({ domain: team.domain }));
    assert.equal(refused.error, 'team_not_on_enterprise');
    const profile = await bot.team.profile.get();
    assert.deepEqual(profile.profile, { fields: [], sections: [] });
  });
});
