// Reactions, pins and bookmarks as a client uses them: react to a message
// and read the reactions back three ways, pin and unpin a message, keep a
// channel bookmark; refused calls change nothing.
'use strict';

const { describe, test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { startTwin, stopTwin, reset, client, twoCredentials, platformError } = require('./harness');
const world = require('./world');

const me = world.caller;
const general = world.channelNamed('general');

// A message the history lists: top-level, thread parent or broadcast reply.
function isTopLevel(m) {
  return (
    typeof m.thread_ts !== 'string' ||
    m.thread_ts === '' ||
    m.thread_ts === m.ts ||
    m.reply_broadcast === true ||
    m.subtype === 'thread_broadcast'
  );
}

// The oldest top-level message of the general channel with no reactions and
// no pins of its own.
const target = Object.keys(world.seed.state_message)
  .sort()
  .map((k) => world.seed.state_message[k])
  .find(
    (m) =>
      m.channel === general.id &&
      isTopLevel(m) &&
      !m.reactions &&
      !(Array.isArray(m.pinned_to) && m.pinned_to.length > 0),
  );

async function historyMessage(c, ts) {
  const answer = await c.conversations.history({
    channel: general.id,
    latest: ts,
    oldest: ts,
    inclusive: true,
    limit: 1,
  });
  assert.equal(answer.messages.length, 1);
  return { answer, message: answer.messages[0] };
}

let twin;
let bot;
before(async () => {
  assert.ok(target, 'the general channel holds a plain message');
  twin = await startTwin();
  bot = client(twin);
});
after(async () => {
  assert.equal(await stopTwin(twin), 0);
});
beforeEach(async () => {
  await reset(twin);
});

describe('reactions', () => {
  test('two reactions read back through get, history and the paged list; one removed', async () => {
    const item = { channel: general.id, timestamp: target.ts };
    assert.equal((await bot.reactions.add({ ...item, name: ':eyes:' })).ok, true);
    assert.equal((await bot.reactions.add({ ...item, name: 'thumbsup::skin-tone-3' })).ok, true);

    const got = await bot.reactions.get(item);
    assert.equal(got.type, 'message');
    assert.deepEqual(got.message.reactions, [
      { name: 'eyes', users: [me.id], count: 1 },
      { name: 'thumbsup::skin-tone-3', users: [me.id], count: 1 },
    ]);
    assert.equal(got.message.permalink, `${twin.base}/archives/${general.id}/p${target.ts.replace('.', '')}`);

    const { message } = await historyMessage(bot, target.ts);
    assert.deepEqual(message.reactions, got.message.reactions);

    // One item per page, walked with the client's own paginator.
    const pages = [];
    for await (const page of bot.paginate('reactions.list', { limit: 1 })) pages.push(page);
    const items = pages.flatMap((p) => p.items);
    assert.equal(items.length, 1);
    assert.equal(items[0].channel, general.id);
    assert.equal(items[0].message.ts, target.ts);
    assert.deepEqual(
      items[0].message.reactions.map((r) => r.name),
      ['eyes', 'thumbsup::skin-tone-3'],
    );

    assert.equal((await bot.reactions.remove({ ...item, name: 'EYES' })).ok, true);
    const after = await bot.reactions.get(item);
    assert.deepEqual(after.message.reactions, [
      { name: 'thumbsup::skin-tone-3', users: [me.id], count: 1 },
    ]);
    assert.deepEqual((await historyMessage(bot, target.ts)).message.reactions, after.message.reactions);
  });

  test('refused reactions leave the message as it was', async () => {
    const item = { channel: general.id, timestamp: target.ts };
    const cases = [
      [{ ...item, name: 'Eyes' }, 'invalid_name'],
      [{ ...item, name: 'eyes::skin-tone-7' }, 'invalid_name'],
      [{ ...item, name: 'x'.repeat(10000) + '!' }, 'invalid_name'],
      [{ channel: general.id, timestamp: '1234567890123.000001', name: 'eyes' }, 'invalid_arguments'],
      [{ channel: general.id, timestamp: '1234567890', name: 'eyes' }, 'invalid_arguments'],
      [{ channel: general.id, timestamp: '1.2.3', name: 'eyes' }, 'invalid_arguments'],
      [{ channel: general.id, timestamp: '1.000001', name: 'eyes' }, 'message_not_found'],
    ];
    for (const [args, code] of cases) {
      assert.equal((await platformError(bot.reactions.add(args))).error, code);
    }
    assert.equal((await bot.reactions.add({ ...item, name: 'eyes' })).ok, true);
    assert.equal(
      (await platformError(bot.reactions.add({ ...item, name: 'eyes' }))).error,
      'already_reacted',
    );
    assert.equal((await platformError(bot.reactions.remove({ ...item, name: 'fire' }))).error, 'no_reaction');
    assert.equal((await platformError(bot.reactions.remove({ name: 'fire' }))).error, 'no_item_specified');
    assert.equal(
      (await platformError(twoCredentials(twin).reactions.add({ ...item, name: 'fire' }))).error,
      'invalid_auth',
    );
    const { message } = await historyMessage(bot, target.ts);
    assert.deepEqual(message.reactions, [{ name: 'eyes', users: [me.id], count: 1 }]);
  });
});

describe('pins', () => {
  test('a pin shows in the history and the pin list until it is removed', async () => {
    const item = { channel: general.id, timestamp: target.ts };
    const before = (await historyMessage(bot, target.ts)).answer.pin_count;
    assert.equal((await bot.pins.add(item)).ok, true);
    assert.equal((await platformError(bot.pins.add(item))).error, 'already_pinned');

    const { answer, message } = await historyMessage(bot, target.ts);
    assert.deepEqual(message.pinned_to, [general.id]);
    assert.equal(answer.pin_count, before + 1);

    const listed = await bot.pins.list({ channel: general.id });
    const pin = listed.items.find((i) => i.message.ts === target.ts);
    assert.ok(pin, 'the pin is listed');
    assert.equal(pin.type, 'message');
    assert.equal(pin.created_by, me.id);
    assert.equal(pin.message.text, target.text);
    const order = listed.items.map((i) => i.message.ts);
    assert.deepEqual(order, [...order].sort(world.compareTs));

    assert.equal((await bot.pins.remove(item)).ok, true);
    assert.equal((await platformError(bot.pins.remove(item))).error, 'not_pinned');
    const after = await bot.pins.list({ channel: general.id });
    assert.equal(after.items.find((i) => i.message.ts === target.ts), undefined);
    // Unpinning leaves the message's list as it was.
    assert.deepEqual((await historyMessage(bot, target.ts)).message.pinned_to, [general.id]);
  });

  test('refused pins', async () => {
    assert.equal((await platformError(bot.pins.add({ channel: general.id }))).error, 'no_item_specified');
    assert.equal(
      (await platformError(bot.pins.add({ channel: 'CNOPE', timestamp: target.ts }))).error,
      'channel_not_found',
    );
    assert.equal(
      (await platformError(bot.pins.add({ channel: general.id, timestamp: '1.000001' }))).error,
      'message_not_found',
    );
    assert.equal((await platformError(bot.pins.list({}))).error, 'invalid_arguments');
  });
});

describe('bookmarks', () => {
  test('add, edit, list and remove a channel bookmark', async () => {
    const added = await bot.bookmarks.add({
      channel_id: general.id,
      title: 'Runbook',
      type: 'link',
      link: 'https://runbook.example.com:8443/start',
    });
    assert.equal(added.bookmark.id, 'Bk0000000001');
    assert.equal(added.bookmark.icon_url, 'https://runbook.example.com:8443/favicon.ico');

    const edited = await bot.bookmarks.edit({
      bookmark_id: added.bookmark.id,
      channel_id: general.id,
      title: 'Runbook v2',
      link: 'https://wiki.example.com/runbook',
    });
    assert.equal(edited.bookmark.title, 'Runbook v2');
    assert.equal(edited.bookmark.link, 'https://wiki.example.com/runbook');
    assert.equal(edited.bookmark.icon_url, added.bookmark.icon_url);
    assert.equal(edited.bookmark.date_created, added.bookmark.date_created);

    const listed = await bot.bookmarks.list({ channel_id: general.id });
    const ids = listed.bookmarks.map((b) => b.id);
    assert.deepEqual(ids, [...ids].sort());
    assert.equal(ids[0], added.bookmark.id);
    assert.equal(listed.bookmarks[0].title, 'Runbook v2');
    assert.equal(ids.length, Object.values(world.seed.state_bookmark).filter((b) => b.channel_id === general.id).length + 1);

    assert.equal((await bot.bookmarks.remove({ bookmark_id: added.bookmark.id, channel_id: general.id })).ok, true);
    assert.equal(
      (await platformError(bot.bookmarks.remove({ bookmark_id: added.bookmark.id, channel_id: general.id }))).error,
      'not_found',
    );
    const left = await bot.bookmarks.list({ channel_id: general.id });
    assert.equal(left.bookmarks.find((b) => b.id === added.bookmark.id), undefined);
  });

  test('refused bookmarks draw no id', async () => {
    const cases = [
      [() => bot.bookmarks.add({ channel_id: general.id, title: 'x', type: 'link', link: 'ftp://x' }), 'invalid_link'],
      [() => bot.bookmarks.add({ channel_id: general.id, title: 'x', type: 'link', link: 'HTTPS://x' }), 'invalid_link'],
      [() => bot.bookmarks.add({ channel_id: general.id, title: 'x', type: 'folder' }), 'invalid_arguments'],
      [() => bot.bookmarks.edit({ bookmark_id: 'BkNONE', channel_id: general.id, title: 'x' }), 'not_found'],
    ];
    for (const [call, code] of cases) assert.equal((await platformError(call())).error, code);
    const added = await bot.bookmarks.add({ channel_id: general.id, title: 'x', type: 'link' });
    assert.equal(added.bookmark.id, 'Bk0000000001');
    assert.equal(
      (await platformError(bot.bookmarks.edit({ bookmark_id: added.bookmark.id, channel_id: general.id, emoji: 'tada' }))).error,
      'invalid_emoji',
    );
  });
});
