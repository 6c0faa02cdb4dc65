// The chat methods beyond posting, as a client uses them: edit and delete a
// post, follow its permalink, me-messages and ephemeral messages, scheduled
// messages paged with the client's own paginator, and a streamed message
// from start to finish.
'use strict';

const { describe, test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { startTwin, stopTwin, request, reset, client, actingAs, platformError } = require('./harness');
const world = require('./world');

const me = world.caller;
const general = world.channelNamed('general');
// Someone else's message in a channel the caller belongs to.
const theirs = Object.values(world.seed.state_message).find(
  (m) =>
    m.channel === general.id &&
    typeof m.user === 'string' &&
    m.user !== me.id &&
    m.bot_id !== me.bot_id,
);
// Another member of the general channel, to see an ephemeral message.
const other = Object.values(world.seed.state_membership).find(
  (m) => m.channel === general.id && m.user !== me.id,
);

async function history(c, channel) {
  const answer = await c.conversations.history({ channel, limit: 999 });
  return answer.messages;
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

describe('editing and deleting', () => {
  test('an edit reads back in the history with its stamp and new blocks', async () => {
    const posted = await bot.chat.postMessage({ channel: general.id, text: 'draft' });
    const blocks = [{ type: 'section', text: { type: 'mrkdwn', text: '*final*' } }];
    const edited = await bot.chat.update({
      channel: general.id,
      ts: posted.ts,
      text: 'final',
      blocks,
    });
    assert.equal(edited.ok, true);
    assert.equal(edited.text, 'final');
    assert.equal(edited.message.edited.user, me.id);
    assert.match(edited.message.edited.ts, /^\d+\.\d{6}$/);

    const [newest] = await history(bot, general.id);
    assert.equal(newest.ts, posted.ts);
    assert.equal(newest.text, 'final');
    assert.deepEqual(newest.blocks, blocks);
    assert.deepEqual(newest.edited, edited.message.edited);
  });

  test('a deleted post is gone from the history', async () => {
    const before = await history(bot, general.id);
    const posted = await bot.chat.postMessage({ channel: general.id, text: 'oops' });
    const deleted = await bot.chat.delete({ channel: general.id, ts: posted.ts });
    assert.deepEqual([deleted.ok, deleted.channel, deleted.ts], [true, general.id, posted.ts]);
    const after = await history(bot, general.id);
    assert.deepEqual(
      after.map((m) => m.ts),
      before.map((m) => m.ts),
    );
    const again = await platformError(bot.chat.delete({ channel: general.id, ts: posted.ts }));
    assert.equal(again.error, 'message_not_found');
  });

  test('someone else\'s message cannot be edited, and an unknown one is not found', async () => {
    assert.ok(theirs, 'the general channel holds a message by another user');
    const refused = await platformError(
      bot.chat.update({ channel: general.id, ts: theirs.ts, text: 'mine now' }),
    );
    assert.equal(refused.error, 'cant_update_message');
    const missing = await platformError(
      bot.chat.update({ channel: general.id, ts: '1000000000.000001', text: 'x' }),
    );
    assert.equal(missing.error, 'message_not_found');
    const [seeded] = (await history(bot, general.id)).filter((m) => m.ts === theirs.ts);
    assert.equal(seeded.text, theirs.text);
  });
});

describe('permalinks, me-messages and ephemeral messages', () => {
  test('a permalink leads back to the twin', async () => {
    const posted = await bot.chat.postMessage({ channel: general.id, text: 'link me' });
    const answer = await bot.chat.getPermalink({ channel: general.id, message_ts: posted.ts });
    const link = new URL(answer.permalink);
    assert.equal(link.origin, twin.base);
    assert.equal(link.pathname, `/archives/${general.id}/p${posted.ts.replace('.', '')}`);
    // The link's host is the twin itself: a request there is answered by it.
    const followed = await request(twin, 'GET', link.pathname);
    assert.equal(followed.status, 200);
    assert.equal(JSON.parse(followed.body).req_method, link.pathname.slice(1));
  });

  test('a me-message is stored with its subtype', async () => {
    const answer = await bot.chat.meMessage({ channel: general.id, text: 'waves' });
    assert.match(answer.ts, /^\d+\.\d{6}$/);
    const [newest] = await history(bot, general.id);
    assert.equal(newest.ts, answer.ts);
    assert.equal(newest.subtype, 'me_message');
    assert.equal(newest.user, me.id);
  });

  test('an ephemeral message answers a ts and stores nothing', async () => {
    assert.ok(other, 'the general channel has another member');
    const before = await history(bot, general.id);
    const answer = await bot.chat.postEphemeral({
      channel: general.id,
      user: other.user,
      text: 'only you can see this',
    });
    assert.match(answer.message_ts, /^\d+\.\d{6}$/);
    assert.deepEqual(await history(bot, general.id), before);
    const long = await platformError(
      bot.chat.postEphemeral({ channel: general.id, user: other.user, text: 'é'.repeat(20001) }),
    );
    assert.equal(long.error, 'msg_too_long');
  });
});

describe('scheduled messages', () => {
  test('schedule three, page them with the paginator, delete one', async () => {
    const now = Math.floor(Date.parse('2026-03-01T00:00:00Z') / 1000);
    const ids = [];
    for (const [i, text] of ['one', 'two', 'three'].entries()) {
      const answer = await bot.chat.scheduleMessage({
        channel: general.id,
        text,
        post_at: now + 3600 * (i + 1),
      });
      assert.equal(answer.message.text, text);
      ids.push(answer.scheduled_message_id);
    }
    const seen = [];
    let pages = 0;
    for await (const page of bot.paginate('chat.scheduledMessages.list', {
      channel: general.id,
      limit: 1,
    })) {
      pages += 1;
      seen.push(...page.scheduled_messages.map((m) => m.id));
    }
    const seeded = Object.values(world.seed.state_scheduled_message)
      .filter((m) => m.channel_id === general.id)
      .map((m) => m.id);
    assert.deepEqual(seen, [...ids, ...seeded].sort());
    assert.equal(pages, seen.length);

    const deleted = await bot.chat.deleteScheduledMessage({
      channel: general.id,
      scheduled_message_id: ids[1],
    });
    assert.equal(deleted.ok, true);
    const left = await bot.chat.scheduledMessages.list({ channel: general.id });
    assert.deepEqual(
      left.scheduled_messages.map((m) => m.id),
      [ids[0], ids[2], ...seeded].sort(),
    );
    // Nothing delivers them.
    const texts = (await history(bot, general.id)).map((m) => m.text);
    assert.equal(texts.includes('one'), false);
  });

  test('times in the past, too far ahead or unreadable are refused', async () => {
    const now = Math.floor(Date.parse('2026-03-01T00:00:00Z') / 1000);
    const past = await platformError(
      bot.chat.scheduleMessage({ channel: general.id, text: 'x', post_at: now - 1 }),
    );
    assert.equal(past.error, 'invalid_arguments');
    const far = await platformError(
      bot.chat.scheduleMessage({ channel: general.id, text: 'x', post_at: now + 10368001 }),
    );
    assert.equal(far.error, 'time_too_far');
    const unreadable = await platformError(
      bot.chat.scheduleMessage({ channel: general.id, text: 'x', post_at: 'tomorrow' }),
    );
    assert.equal(unreadable.error, 'invalid_time');
    const list = await bot.chat.scheduledMessages.list({});
    assert.equal(list.scheduled_messages.length, 4);
  });
});

describe('streams', () => {
  test('start, append and stop a stream, then read the finished message', async () => {
    const started = await bot.chat.startStream({
      channel: general.id,
      recipient_user_id: other.user,
      recipient_team_id: me.team_id,
    });
    assert.equal(started.channel, general.id);
    await bot.chat.appendStream({ channel: general.id, ts: started.ts, markdown_text: 'Hello' });
    await bot.chat.appendStream({ channel: general.id, ts: started.ts, markdown_text: ' world' });
    const stopped = await bot.chat.stopStream({ channel: general.id, ts: started.ts });
    assert.equal(stopped.message.text, 'Hello world');
    assert.equal(stopped.message.streaming_state, 'final');

    const [newest] = await history(bot, general.id);
    assert.equal(newest.ts, started.ts);
    assert.equal(newest.text, 'Hello world');
    assert.equal(newest.streaming_state, 'final');

    const late = await platformError(
      bot.chat.appendStream({ channel: general.id, ts: started.ts, markdown_text: '!' }),
    );
    assert.equal(late.error, 'message_not_in_streaming_state');
  });

  test('a user token is refused at the gate', async () => {
    const user = client(twin, 'xoxp-e2e-user-token');
    const refused = await platformError(
      user.chat.startStream({
        channel: general.id,
        recipient_user_id: other.user,
        recipient_team_id: me.team_id,
      }),
    );
    assert.equal(refused.error, 'not_allowed_token_type');
  });

  test('another actor may not stop the stream', async () => {
    const started = await bot.chat.startStream({
      channel: general.id,
      recipient_user_id: other.user,
      recipient_team_id: me.team_id,
    });
    const stranger = actingAs(twin, other.user);
    const refused = await platformError(
      stranger.chat.stopStream({ channel: general.id, ts: started.ts }),
    );
    assert.equal(refused.error, 'message_not_owned_by_app');
  });
});
