// Channels through their life as a client drives them: create, invite,
// post, rename, topic and purpose, kick and leave, archive and unarchive;
// direct conversations opened, closed and reopened; and the refusals of bad
// input, each leaving the world as it was.
// Answers are read back through conversations.info, conversations.list and
// conversations.members.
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

const me = world.caller;
const general = world.channelNamed('general');
const people = Object.keys(world.seed.state_user)
  .sort()
  .map((k) => world.seed.state_user[k])
  .filter(
    (u) =>
      u.id !== me.id &&
      u.is_bot !== true &&
      u.deleted !== true &&
      u.is_restricted !== true &&
      u.is_ultra_restricted !== true,
  )
  .filter((u, i, all) => all.findIndex((o) => o.id === u.id) === i);
// People with no seeded direct conversation, so open makes a new one.
const withoutDM = people.filter(
  (u) => !Object.values(world.seed.state_channel).some((c) => c.is_im === true && c.user === u.id),
);
const [ana, ben] = withoutDM;
const restricted = Object.values(world.seed.state_user).find((u) => u.is_restricted === true);

let twin;
let bot;
before(async () => {
  twin = await startTwin();
  bot = client(twin);
});
after(async () => {
  assert.equal(await stopTwin(twin), 0);
});
beforeEach(async () => {
  await reset(twin);
});

async function historyOf(channel) {
  const answer = await bot.conversations.history({ channel, limit: 999 });
  return answer.messages;
}

async function memberIds(channel) {
  const answer = await bot.conversations.members({ channel, limit: 1000 });
  return answer.members;
}

describe('a channel through its life', () => {
  test('create a public and a private channel and invite two people', async () => {
    const pub = await bot.conversations.create({ name: 'e2e-launch' });
    assert.equal(pub.ok, true);
    assert.match(pub.channel.id, /^C[0-9A-Z]{8,}$/);
    assert.equal(pub.channel.name, 'e2e-launch');
    assert.equal(pub.channel.is_private, false);
    assert.equal(pub.channel.creator, me.id);
    assert.equal('lifecycle_state' in pub.channel, false);

    const priv = await bot.conversations.create({ name: 'e2e-secret', is_private: true });
    assert.match(priv.channel.id, /^G[0-9A-Z]{8,}$/);
    assert.equal(priv.channel.is_private, true);
    assert.equal(priv.channel.is_channel, true);

    for (const ch of [pub.channel, priv.channel]) {
      const invited = await bot.conversations.invite({ channel: ch.id, users: `${ana.id},${ben.id}` });
      assert.equal(invited.ok, true);
      assert.equal(invited.channel.id, ch.id);
      assert.equal(invited.channel.is_member, true);
      assert.equal('errors' in invited, false);
    }

    const joins = (await historyOf(pub.channel.id)).filter((m) => m.subtype === 'channel_join');
    assert.deepEqual(
      joins.map((m) => [m.user, m.inviter ?? null, m.text]),
      [
        [ben.id, me.id, `<@${ben.id}> has joined the channel`],
        [ana.id, me.id, `<@${ana.id}> has joined the channel`],
        [me.id, null, `<@${me.id}> has joined the channel`],
      ],
    );

    const everyone = [me.id, ana.id, ben.id].sort();
    assert.deepEqual([...(await memberIds(pub.channel.id))].sort(), everyone);
    assert.deepEqual([...(await memberIds(priv.channel.id))].sort(), everyone);
  });

  test('a post lands above the join messages in the history', async () => {
    const { channel } = await bot.conversations.create({ name: 'e2e-standup' });
    await bot.conversations.invite({ channel: channel.id, users: ana.id });
    const posted = await bot.chat.postMessage({ channel: channel.id, text: 'first post' });
    const messages = await historyOf(channel.id);
    assert.deepEqual(
      messages.map((m) => [m.subtype ?? null, m.user]),
      [
        [null, me.id],
        ['channel_join', ana.id],
        ['channel_join', me.id],
      ],
    );
    assert.equal(messages[0].ts, posted.ts);
  });

  test('rename, set the topic and the purpose, and read them back', async () => {
    const { channel } = await bot.conversations.create({ name: 'e2e-draft' });
    const renamed = await bot.conversations.rename({ channel: channel.id, name: 'e2e-final' });
    assert.equal(renamed.channel.name, 'e2e-final');
    assert.deepEqual(renamed.channel.previous_names, ['e2e-draft']);
    // The old name is free again; the new one is taken.
    await bot.conversations.create({ name: 'e2e-draft' });
    assert.equal(
      (await platformError(bot.conversations.create({ name: 'e2e-final' }))).error,
      'name_taken',
    );

    const topic = await bot.conversations.setTopic({ channel: channel.id, topic: 'Ship it' });
    assert.deepEqual(
      [topic.channel.topic.value, topic.channel.topic.creator],
      ['Ship it', me.id],
    );
    const purpose = await bot.conversations.setPurpose({ channel: channel.id, purpose: 'Launch' });
    assert.deepEqual(
      [purpose.channel.purpose.value, purpose.channel.purpose.creator],
      ['Launch', me.id],
    );
    const [newest] = await historyOf(channel.id);
    assert.equal(newest.subtype, 'channel_topic');
    assert.equal(newest.text, 'set the channel topic: Ship it');

    const info = await bot.conversations.info({ channel: channel.id });
    assert.equal(info.channel.name, 'e2e-final');
    assert.equal(info.channel.topic.value, 'Ship it');
    assert.equal(info.channel.purpose.value, 'Launch');
  });

  test('kick one member, then leave', async () => {
    const { channel } = await bot.conversations.create({ name: 'e2e-crew' });
    await bot.conversations.invite({ channel: channel.id, users: [ana.id, ben.id].join(',') });
    const kicked = await bot.conversations.kick({ channel: channel.id, user: ben.id });
    assert.deepEqual([kicked.ok, kicked.errors], [true, {}]);
    assert.equal(
      (await platformError(bot.conversations.kick({ channel: channel.id, user: ben.id }))).error,
      'not_in_channel',
    );
    const left = await bot.conversations.leave({ channel: channel.id });
    assert.equal(left.ok, true);
    const again = await platformError(bot.conversations.leave({ channel: channel.id }));
    assert.equal(again.not_in_channel, true);
    assert.equal('error' in again, false);

    assert.deepEqual(await memberIds(channel.id), [ana.id]);
  });

  test('archive refuses posts until unarchived', async () => {
    const { channel } = await bot.conversations.create({ name: 'e2e-old' });
    assert.equal((await bot.conversations.archive({ channel: channel.id })).ok, true);
    assert.equal(
      (await platformError(bot.chat.postMessage({ channel: channel.id, text: 'hello?' }))).error,
      'is_archived',
    );
    assert.equal(
      (await platformError(bot.conversations.archive({ channel: channel.id }))).error,
      'already_archived',
    );
    const info = await bot.conversations.info({ channel: channel.id });
    assert.equal(info.channel.is_archived, true);

    assert.equal((await bot.conversations.unarchive({ channel: channel.id })).ok, true);
    assert.equal(
      (await platformError(bot.conversations.unarchive({ channel: channel.id }))).error,
      'not_archived',
    );
    assert.equal((await bot.chat.postMessage({ channel: channel.id, text: 'back' })).ok, true);
    const listed = await bot.conversations.list({ limit: 999, types: 'public_channel' });
    const found = listed.channels.find((c) => c.id === channel.id);
    assert.equal(found.is_archived, false);
  });
});

describe('direct conversations', () => {
  test('open a direct conversation, close it and reopen it', async () => {
    const opened = await bot.conversations.open({ users: ana.id });
    assert.match(opened.channel.id, /^D[0-9A-F]{8}$/);
    assert.equal('already_open' in opened, false);
    const again = await bot.conversations.open({ users: ana.id, return_im: true });
    assert.deepEqual(
      [again.already_open, again.no_op, again.channel.id, again.channel.user, again.channel.is_im],
      [true, true, opened.channel.id, ana.id, true],
    );

    assert.equal((await bot.conversations.close({ channel: opened.channel.id })).ok, true);
    const closedAgain = await bot.conversations.close({ channel: opened.channel.id });
    assert.deepEqual([closedAgain.no_op, closedAgain.already_closed], [true, true]);
    const reopened = await bot.conversations.open({ channel: opened.channel.id });
    assert.deepEqual([reopened.already_open, reopened.channel.id], [true, opened.channel.id]);
    assert.equal((await bot.conversations.close({ channel: opened.channel.id })).ok, true);
  });

  test('open a group conversation with two people, close it and find it again', async () => {
    const opened = await bot.conversations.open({ users: `${ana.id}, ${ben.id}`, return_im: true });
    assert.match(opened.channel.id, /^G[0-9A-F]{8}$/);
    assert.equal(opened.channel.is_mpim, true);
    assert.equal((await bot.conversations.close({ channel: opened.channel.id })).ok, true);
    const found = await bot.conversations.open({ users: `${ben.id},${ana.id},${ana.id}` });
    assert.deepEqual([found.already_open, found.channel.id], [true, opened.channel.id]);
  });

  test('creation and open share the id counter without a clash', async () => {
    const dm = await bot.conversations.open({ users: ana.id });
    const ch = await bot.conversations.create({ name: 'e2e-after-open' });
    assert.equal(dm.channel.id, 'D00000001');
    assert.equal(ch.channel.id, 'C00000002');
  });
});

describe('bad input is refused and changes nothing', () => {
  test('channel names', async () => {
    const refusals = [
      ['Launch', 'invalid_name_specials'],
      ['two words', 'invalid_name_specials'],
      ['a'.repeat(81), 'invalid_name_maxlength'],
      ['---', 'invalid_name_punctuation'],
      ['general', 'name_taken'],
      [' ', 'invalid_arguments'],
    ];
    for (const [name, code] of refusals) {
      assert.equal((await platformError(bot.conversations.create({ name }))).error, code, name);
    }
    // Refused creations drew no id.
    const first = await bot.conversations.create({ name: 'a'.repeat(80) });
    assert.equal(first.channel.id, 'C00000001');
    const accented = await bot.conversations.create({ name: '  café-équipe ' });
    assert.equal(accented.channel.name, 'café-équipe');
    const rename = await platformError(
      bot.conversations.rename({ channel: first.channel.id, name: 'café' }),
    );
    assert.equal(rename.error, 'invalid_name_specials');
  });

  test('invite lists', async () => {
    const { channel } = await bot.conversations.create({ name: 'e2e-invites' });
    const before = await historyOf(channel.id);
    assert.equal(
      (await platformError(bot.conversations.invite({ channel: channel.id, users: `${ana.id},UNOBODY` })))
        .error,
      'user_not_found',
    );
    assert.deepEqual(await historyOf(channel.id), before, 'a refused invite writes nothing');
    const forced = await bot.conversations.invite({
      channel: channel.id,
      users: ` ${ana.id} ,, ${ana.id},UNOBODY`,
      force: true,
    });
    assert.deepEqual(forced.errors, [{ ok: false, error: 'user_not_found', user: 'UNOBODY' }]);
    assert.equal((await historyOf(channel.id)).length, before.length + 1, 'a duplicate joins once');
    const self = await platformError(
      bot.conversations.invite({ channel: channel.id, users: `${ben.id},${me.id}` }),
    );
    assert.deepEqual([self.error, self.errors[0].user], ['cant_invite_self', me.id]);
    assert.equal(
      (await platformError(bot.conversations.invite({ channel: channel.id, users: ana.id }))).error,
      'already_in_channel',
    );
    assert.equal(
      (await platformError(bot.conversations.invite({ channel: channel.id, users: ' , ' }))).error,
      'no_user',
    );
  });

  test('the kinds and people each method refuses', async () => {
    const { channel } = await bot.conversations.create({ name: 'e2e-rules' });
    const dm = Object.values(world.seed.state_channel).find((c) => c.is_im === true);
    const cases = [
      [() => bot.conversations.open({ users: me.id }), 'cannot_dm_bot'],
      [() => bot.conversations.archive({ channel: dm.id }), 'method_not_supported_for_channel_type'],
      [() => bot.conversations.close({ channel: channel.id }), 'method_not_supported_for_channel_type'],
      [() => bot.conversations.kick({ channel: channel.id, user: me.id }), 'cant_kick_self'],
      [() => bot.conversations.kick({ channel: general.id, user: ana.id }), 'cant_kick_from_general'],
      [() => bot.conversations.leave({ channel: general.id }), 'cant_leave_general'],
      [() => bot.conversations.join({ channel: dm.id }), 'method_not_supported_for_channel_type'],
      [() => bot.conversations.setTopic({ channel: channel.id, topic: 'x'.repeat(251) }), 'too_long'],
      [() => bot.conversations.setPurpose({ channel: channel.id, purpose: 'é'.repeat(251) }), 'too_long'],
      [() => bot.conversations.open({ users: ' , ' }), 'users_list_not_supplied'],
    ];
    for (const [call, code] of cases) {
      assert.equal((await platformError(call())).error, code);
    }
    assert.equal(
      (await bot.conversations.setTopic({ channel: channel.id, topic: 'é'.repeat(250) })).ok,
      true,
    );
  });

  test('a restricted member may not set the purpose', async () => {
    const guest = actingAs(twin, restricted.id);
    const { channel } = await guest.conversations.create({ name: 'e2e-guest' });
    const refused = await platformError(
      guest.conversations.setPurpose({ channel: channel.id, purpose: 'mine' }),
    );
    assert.equal(refused.error, 'user_is_restricted');
  });

  test('an unusable credential gets each method its own word', async () => {
    const twice = twoCredentials(twin);
    const cases = [
      [() => twice.conversations.create({ name: 'x' }), 'not_authed'],
      [() => twice.conversations.invite({ channel: general.id, users: ana.id }), 'not_authed'],
      [() => twice.conversations.setTopic({ channel: general.id, topic: 'x' }), 'not_authed'],
      [() => twice.conversations.rename({ channel: general.id, name: 'x' }), 'invalid_auth'],
      [() => twice.conversations.archive({ channel: general.id }), 'invalid_auth'],
      [() => twice.conversations.join({ channel: general.id }), 'invalid_auth'],
      [() => twice.conversations.open({ users: ana.id }), 'invalid_auth'],
    ];
    for (const [call, code] of cases) {
      assert.equal((await platformError(call())).error, code);
    }
  });
});
