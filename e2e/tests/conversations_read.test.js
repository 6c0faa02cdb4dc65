// Reading conversations as a client does before anything else: list every
// kind with the client's paginator, read one conversation, page its members,
// read threads and move the read marker.
'use strict';

const { describe, test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const {
  startTwin,
  stopTwin,
  reset,
  client,
  twoCredentials,
  platformError,
} = require('./harness');
const world = require('./world');

const me = world.caller;
const channels = Object.values(world.seed.state_channel);
const memberships = Object.values(world.seed.state_membership);
const messages = Object.values(world.seed.state_message);
const general = world.channelNamed('general');

function kindOf(c) {
  if (c.is_im === true) return 'im';
  if (c.is_mpim === true) return 'mpim';
  if (c.is_private === true) return 'private_channel';
  return 'public_channel';
}

function countByKind(list) {
  const counts = {};
  for (const c of list) counts[kindOf(c)] = (counts[kindOf(c)] ?? 0) + 1;
  return counts;
}

const ALL_KINDS = 'public_channel,private_channel,mpim,im';

// Every page the paginator fetches, flattened.
async function listAll(c, options) {
  const out = [];
  let pages = 0;
  for await (const page of c.paginate('conversations.list', options)) {
    pages += 1;
    out.push(...page.channels);
  }
  return { channels: out, pages };
}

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

describe('conversations.list', () => {
  test('the paginator walks every kind of conversation, sorted by id', async () => {
    const { channels: listed, pages } = await listAll(bot, { types: ALL_KINDS, limit: 7 });
    assert.equal(pages, Math.ceil(channels.length / 7));
    assert.deepEqual(countByKind(listed), countByKind(channels));
    const ids = listed.map((c) => c.id);
    assert.deepEqual(ids, channels.map((c) => c.id).sort());
    for (const c of listed) assert.equal(Object.keys(c).length, 24, c.id);
  });

  test('without types only public channels; exclude_archived leaves out the archived', async () => {
    const publicOnes = channels.filter((c) => kindOf(c) === 'public_channel');
    const { channels: listed } = await listAll(bot, { limit: 20 });
    assert.equal(listed.length, publicOnes.length);
    const open = await listAll(bot, { types: ALL_KINDS, exclude_archived: true, limit: 200 });
    assert.equal(open.pages, 1);
    assert.deepEqual(
      open.channels.map((c) => c.id),
      channels.filter((c) => c.is_archived !== true).map((c) => c.id).sort(),
    );
    assert.ok(open.channels.length < channels.length, 'the world has archived channels');
  });

  test('membership records decide is_member and num_members', async () => {
    const answer = await bot.conversations.list({ types: ALL_KINDS, limit: 999 });
    assert.equal(answer.response_metadata.next_cursor, '');
    for (const c of answer.channels) {
      const records = memberships.filter((m) => m.channel === c.id);
      const seeded = world.seed.state_channel[c.id];
      const expectedCount = records.length > 0 ? records.length : (seeded.num_members ?? 0);
      assert.equal(c.num_members, expectedCount, c.id);
      const member = records.some((m) => m.user === me.id) || seeded.is_member === true;
      assert.equal(c.is_member, member, c.id);
    }
  });

  test('bad arguments answer their error words', async () => {
    for (const [args, error] of [
      [{ types: 'im, ,channel' }, 'invalid_types'],
      [{ types: 'IM' }, 'invalid_types'],
      [{ limit: 1000 }, 'invalid_limit'],
      [{ limit: -1 }, 'invalid_limit'],
      [{ limit: 'abc' }, 'invalid_limit'],
      [{ limit: 'NaN' }, 'invalid_limit'],
      [{ cursor: 'not base64!' }, 'invalid_cursor'],
      [{ cursor: 'Z2FyYmFnZQ' }, 'invalid_cursor'],
    ]) {
      const data = await platformError(bot.conversations.list(args));
      assert.equal(data.error, error, JSON.stringify(args));
    }
    const data = await platformError(twoCredentials(twin).conversations.list({}));
    assert.equal(data.error, 'invalid_auth');
  });
});

describe('conversations.info', () => {
  test('a public, a private, a direct and a group conversation', async () => {
    const picks = ['public_channel', 'private_channel', 'im', 'mpim'].map((kind) =>
      world.firstChannel((c) => kindOf(c) === kind, kind),
    );
    for (const seeded of picks) {
      const { channel } = await bot.conversations.info({
        channel: seeded.id,
        include_num_members: true,
        include_locale: true,
      });
      assert.equal(channel.id, seeded.id);
      assert.equal(channel.is_im, seeded.is_im === true);
      assert.equal(channel.is_mpim, seeded.is_mpim === true);
      assert.equal(channel.is_private, seeded.is_private === true);
      assert.equal(channel.created, seeded.created);
      assert.equal(channel.locale, 'en-US');
      assert.equal(channel.num_members, seeded.num_members ?? seeded.members?.length ?? 0);
      if (seeded.is_im === true) {
        assert.equal(channel.user, seeded.user);
        assert.equal('name' in channel, false);
        assert.equal('topic' in channel, false);
      } else {
        assert.equal(channel.name, seeded.name);
        assert.equal(channel.topic.value, seeded.topic?.value ?? '');
      }
    }
  });

  test('an unknown channel, and one given by name, are not found', async () => {
    for (const channel of ['CNOPE', general.name, `#${general.name}`]) {
      const data = await platformError(bot.conversations.info({ channel }));
      assert.equal(data.error, 'channel_not_found', channel);
    }
  });
});

describe('conversations.members', () => {
  test('members of #general in pages of 10 match the world', async () => {
    const expected = memberships
      .filter((m) => m.channel === general.id)
      .map((m) => m.user)
      .sort();
    const seen = [];
    let pages = 0;
    for await (const page of bot.paginate('conversations.members', {
      channel: general.id,
      limit: 10,
    })) {
      pages += 1;
      assert.ok(page.members.length <= 10);
      seen.push(...page.members);
    }
    assert.deepEqual(seen, expected);
    assert.equal(pages, Math.ceil(expected.length / 10));
  });

  test('bad arguments answer their error words', async () => {
    for (const [args, error] of [
      [{ channel: 'CNOPE' }, 'channel_not_found'],
      [{ channel: general.id, limit: 0 }, 'invalid_limit'],
      [{ channel: general.id, limit: 'x' }, 'invalid_limit'],
      [{ channel: general.id, cursor: '%%%' }, 'invalid_cursor'],
    ]) {
      const data = await platformError(bot.conversations.members(args));
      assert.equal(data.error, error, JSON.stringify(args));
    }
  });
});

describe('conversations.replies', () => {
  test('a thread of the world: parent first, then the replies in time order', async () => {
    const parent = messages.find((m) => m.channel === general.id && m.reply_count > 1);
    assert.ok(parent, 'the world holds a thread in #general');
    const seededReplies = messages
      .filter((m) => m.channel === general.id && m.thread_ts === parent.ts && m.ts !== parent.ts)
      .map((m) => m.ts)
      .sort(world.compareTs);
    const answer = await bot.conversations.replies({ channel: general.id, ts: parent.ts });
    assert.equal(answer.has_more, false);
    assert.deepEqual(
      answer.messages.map((m) => m.ts),
      [parent.ts, ...seededReplies],
    );
    assert.equal(answer.messages[0].is_locked, false);
    for (const reply of answer.messages.slice(1)) {
      assert.equal(reply.parent_user_id, parent.user);
      assert.equal('channel' in reply, false);
    }
    // The ts of a reply reads the same thread.
    const again = await bot.conversations.replies({ channel: general.id, ts: seededReplies[0] });
    assert.deepEqual(again.messages, answer.messages);
  });

  test('a thread just posted, paged by the client', async () => {
    const parent = await bot.chat.postMessage({ channel: general.id, text: 'Standup notes?' });
    const replies = [];
    for (const text of ['one', 'two', 'three']) {
      const r = await bot.chat.postMessage({ channel: general.id, text, thread_ts: parent.ts });
      replies.push(r.ts);
    }
    const answer = await bot.conversations.replies({ channel: general.id, ts: parent.ts });
    assert.deepEqual(
      answer.messages.map((m) => m.text),
      ['Standup notes?', 'one', 'two', 'three'],
    );
    // Pages of one: each repeats the parent and walks back to older replies.
    const seen = [];
    for await (const page of bot.paginate('conversations.replies', {
      channel: general.id,
      ts: parent.ts,
      limit: 1,
    })) {
      assert.equal(page.messages[0].ts, parent.ts);
      seen.push(...page.messages.slice(1).map((m) => m.ts));
    }
    assert.deepEqual(seen, [...replies].reverse());
  });

  test('bad arguments answer their error words', async () => {
    for (const [args, error] of [
      [{ channel: 'CNOPE', ts: '1.0' }, 'channel_not_found'],
      [{ channel: general.id, ts: '1.000000' }, 'thread_not_found'],
      [{ channel: general.id }, 'thread_not_found'],
    ]) {
      const data = await platformError(bot.conversations.replies(args));
      assert.equal(data.error, error, JSON.stringify(args));
    }
    const parent = messages.find((m) => m.channel === general.id && m.reply_count > 1);
    for (const [args, error] of [
      [{ cursor: 'bm9wZQ==' }, 'invalid_cursor'],
      [{ latest: '-1' }, 'invalid_ts_latest'],
      [{ oldest: 'soon' }, 'invalid_ts_oldest'],
    ]) {
      const data = await platformError(
        bot.conversations.replies({ channel: general.id, ts: parent.ts, ...args }),
      );
      assert.equal(data.error, error, JSON.stringify(args));
    }
  });
});

describe('conversations.mark', () => {
  test('marking a channel read stores the marker and answers ok', async () => {
    const newest = world.topLevelTs(general.id)[0];
    const answer = await bot.conversations.mark({ channel: general.id, ts: newest });
    assert.deepEqual(
      Object.keys(answer).filter((k) => k !== 'response_metadata'),
      ['ok'],
    );
    // The info answers the channel's own marker, which a mark leaves as it was.
    const { channel } = await bot.conversations.info({ channel: general.id });
    assert.equal(channel.last_read, general.last_read);
  });

  test('bad arguments answer their error words', async () => {
    const outside = world.firstChannel(
      (c) => !memberships.some((m) => m.channel === c.id && m.user === me.id),
      'channel the caller has no membership in',
    );
    for (const [args, error] of [
      [{ channel: general.id }, 'invalid_arguments'],
      [{ channel: 'CNOPE', ts: '1.0' }, 'channel_not_found'],
      [{ channel: outside.id, ts: 'x' }, 'not_in_channel'],
      [{ channel: general.id, ts: '5' }, 'invalid_timestamp'],
      [{ channel: general.id, ts: '1.2.3' }, 'invalid_timestamp'],
    ]) {
      const data = await platformError(bot.conversations.mark(args));
      assert.equal(data.error, error, JSON.stringify(args));
    }
  });
});
