// The main road as a client travels it: post into a channel and into a
// thread, read the channel back a page at a time with the client's own
// paginator, and see refused posts leave the channel as it was.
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
const archived = world.firstChannel(
  (c) => c.is_archived === true && world.listsMember(c.id, me.id),
  'archived channel the caller belongs to',
);
const outside = world.firstChannel(
  (c) =>
    c.is_archived !== true &&
    c.is_member !== true &&
    !(Array.isArray(c.members) && c.members.includes(me.id)) &&
    !world.listsMember(c.id, me.id),
  'open channel the caller does not belong to',
);
// Someone who may read the channel the caller is kept out of.
const outsider = Object.values(world.seed.state_membership).find((m) => m.channel === outside.id);

// Every top-level message of a channel, newest first (one page holds them).
async function readAll(c, channel) {
  const answer = await c.conversations.history({ channel, limit: 999 });
  assert.equal(answer.has_more, false, 'one page holds the whole channel');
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

describe('posting', () => {
  test('a post answers the stored message and reads back first in the history', async () => {
    const text = 'Release notes are up: see the wiki :tada:';
    const posted = await bot.chat.postMessage({ channel: general.id, text });
    assert.equal(posted.ok, true);
    assert.equal(posted.channel, general.id);
    assert.match(posted.ts, /^\d+\.\d{6,}$/);
    assert.equal(posted.message.ts, posted.ts);
    assert.equal(posted.message.text, text);
    assert.equal(posted.message.user, me.id);
    assert.equal(posted.message.bot_id, me.bot_id);
    assert.equal('channel' in posted.message, false);
    assert.equal(posted.message.username, null, 'a post without a username answers null');
    assert.deepEqual(posted.message.blocks, [
      {
        type: 'rich_text',
        block_id: posted.message.blocks[0]?.block_id,
        elements: [{ type: 'rich_text_section', elements: [{ type: 'text', text }] }],
      },
    ]);
    assert.match(posted.message.blocks[0].block_id, /^b\d{5,}$/);

    const page = await bot.conversations.history({ channel: general.id, limit: 3 });
    const [newest, before] = page.messages;
    assert.equal(newest.ts, posted.ts);
    assert.equal(newest.text, text);
    assert.equal(newest.user, me.id);
    assert.equal('channel' in newest, false);
    assert.equal('username' in newest, false, 'no username was stored');
    assert.deepEqual(newest.blocks, posted.message.blocks);
    // Beneath it the world's own newest message.
    assert.equal(before.ts, world.topLevelTs(general.id)[0]);
  });

  test('later posts come first', async () => {
    const texts = ['first of three', 'second of three', 'third of three'];
    const posted = [];
    for (const text of texts) {
      posted.push(await bot.chat.postMessage({ channel: general.id, text }));
    }
    for (let i = 1; i < posted.length; i++) {
      assert.ok(world.compareTs(posted[i].ts, posted[i - 1].ts) > 0, 'each ts is newer');
    }
    const page = await bot.conversations.history({ channel: general.id, limit: texts.length });
    assert.deepEqual(
      page.messages.map((m) => [m.ts, m.text]),
      posted.reverse().map((p) => [p.ts, p.message.text]),
    );
  });

  test('a channel given as "#" and its name posts into that channel', async () => {
    const posted = await bot.chat.postMessage({ channel: `#${general.name}`, text: 'by name' });
    assert.equal(posted.channel, general.id);
    const page = await bot.conversations.history({ channel: general.id, limit: 1 });
    assert.equal(page.messages[0].ts, posted.ts);
  });
});

describe('threads', () => {
  test('replies keep the parent counters; a second reply by the same user adds no replier', async () => {
    const other = world.seed.state_user.actor_b;
    const parent = await bot.chat.postMessage({ channel: general.id, text: 'Who takes the demo?' });
    const steps = [
      { by: bot, text: 'I can', users: [me.id] },
      { by: bot, text: 'Or tomorrow', users: [me.id] },
      { by: actingAs(twin, 'actor_b'), text: 'I will', users: [me.id, other.id] },
    ];
    const replies = [];
    for (const [i, step] of steps.entries()) {
      const reply = await step.by.chat.postMessage({
        channel: general.id,
        text: step.text,
        thread_ts: parent.ts,
      });
      assert.equal(reply.message.thread_ts, parent.ts);
      replies.push(reply.ts);

      const page = await bot.conversations.history({ channel: general.id, limit: 10 });
      const [top] = page.messages;
      assert.equal(top.ts, parent.ts, 'replies are not listed; the parent stays on top');
      assert.deepEqual(
        {
          thread_ts: top.thread_ts,
          reply_count: top.reply_count,
          reply_users: top.reply_users,
          reply_users_count: top.reply_users_count,
          latest_reply: top.latest_reply,
          is_locked: top.is_locked,
        },
        {
          thread_ts: parent.ts,
          reply_count: i + 1,
          reply_users: step.users,
          reply_users_count: step.users.length,
          latest_reply: reply.ts,
          is_locked: false,
        },
        `after reply ${i + 1}`,
      );
      for (const ts of replies) {
        assert.equal(page.messages.some((m) => m.ts === ts), false, `reply ${ts} is not listed`);
      }
    }
  });
});

describe('paging', () => {
  test('the paginator walks every top-level message of #general once, newest first', async () => {
    const sent = [];
    const recording = client(twin, 'xoxb-e2e-bot-token', {
      requestInterceptor: (config) => {
        sent.push(new URLSearchParams(config.data).get('cursor'));
        return config;
      },
    });
    const limit = 100;
    const pages = [];
    for await (const page of recording.paginate('conversations.history', {
      channel: general.id,
      limit,
    })) {
      pages.push(page);
    }

    const want = world.topLevelTs(general.id);
    assert.ok(want.length > limit, 'the world holds more than one page');
    assert.equal(sent.length, pages.length);
    assert.equal(sent[0], null, 'the first page is asked for without a cursor');
    for (const [i, page] of pages.entries()) {
      const last = i === pages.length - 1;
      assert.equal(page.has_more, !last, `page ${i}`);
      if (last) {
        assert.ok(!page.response_metadata?.next_cursor, 'the last page names no next page');
        assert.ok(page.messages.length > 0 && page.messages.length <= limit);
      } else {
        assert.equal(page.messages.length, limit, `page ${i} is full`);
        assert.ok(page.response_metadata.next_cursor);
        assert.equal(sent[i + 1], page.response_metadata.next_cursor, `page ${i + 1} chains`);
      }
    }

    const got = pages.flatMap((p) => p.messages.map((m) => m.ts));
    assert.equal(new Set(got).size, got.length, 'no message twice');
    for (let i = 1; i < got.length; i++) {
      assert.ok(world.compareTs(got[i - 1], got[i]) > 0, `newest first at ${i}`);
    }
    assert.deepEqual(got, want);
  });
});

describe('refused posts', () => {
  // Each case names the channel that must be left as it was and a client
  // allowed to read it.
  const cases = [
    {
      name: 'an unknown channel',
      sender: () => bot,
      channel: 'C0NOSUCHCHANNEL',
      want: 'channel_not_found',
      watch: general.id,
    },
    {
      name: 'a blank channel',
      sender: () => bot,
      channel: '',
      want: 'channel_not_found',
      watch: general.id,
    },
    {
      name: 'an archived channel',
      sender: () => bot,
      channel: archived.id,
      want: 'is_archived',
      watch: archived.id,
    },
    {
      name: 'a channel the caller is not in',
      sender: () => bot,
      channel: outside.id,
      want: 'not_in_channel',
      watch: outside.id,
      reader: () => actingAs(twin, outsider.user),
    },
    {
      name: 'no token',
      sender: () => client(twin, null),
      channel: general.id,
      want: 'not_authed',
      watch: general.id,
    },
    {
      name: 'an unusable credential',
      sender: () => twoCredentials(twin),
      channel: general.id,
      want: 'invalid_auth',
      watch: general.id,
    },
  ];

  for (const { name, sender, channel, want, watch, reader = () => bot } of cases) {
    test(`${name}: ${want}, nothing stored`, async () => {
      const before = await readAll(reader(), watch);
      const data = await platformError(
        sender().chat.postMessage({ channel, text: 'should not be stored' }),
      );
      assert.equal(data.ok, false);
      assert.equal(data.error, want);
      assert.deepEqual(await readAll(reader(), watch), before);
    });
  }
});

describe('history refusals', () => {
  const cases = [
    { name: 'an unknown channel', channel: 'C0NOSUCHCHANNEL', want: 'channel_not_found' },
    // History takes ids only, never names.
    { name: 'a channel name', channel: general.name, want: 'channel_not_found' },
    { name: 'a channel the caller is not in', channel: outside.id, want: 'not_in_channel' },
  ];
  for (const { name, channel, want } of cases) {
    test(`${name}: ${want}`, async () => {
      const data = await platformError(bot.conversations.history({ channel }));
      assert.equal(data.error, want);
    });
  }
});
