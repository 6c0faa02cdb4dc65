// Files and views as a client uses them: the SDK's own external upload into
// a channel, raw and multipart uploads, reading, listing and deleting the
// file; publishing and updating a home view; opening a modal for a trigger.
'use strict';

const { describe, test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const {
  startTwin,
  stopTwin,
  reset,
  request,
  client,
  twoCredentials,
  platformError,
} = require('./harness');
const world = require('./world');

const me = world.caller;
const channel = world.firstChannel(
  (c) => c.is_archived !== true && (c.is_member === true || world.listsMember(c.id, me.id)),
  'open channel the caller belongs to',
);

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

describe('files', () => {
  test('filesUploadV2 shares into a channel; the file reads, lists and deletes', async () => {
    const content = Buffer.from('# Notes\n\nhello\n');
    const uploaded = await bot.filesUploadV2({
      channel_id: channel.id,
      file: content,
      filename: 'notes.md',
      title: 'Notes',
      initial_comment: 'fresh notes',
    });
    assert.equal(uploaded.ok, true);
    const completed = uploaded.files[0].files[0];
    const id = completed.id;
    assert.match(id, /^F\d{9}$/);
    assert.deepEqual(completed.channels, [channel.id]);

    const share = completed.shares.public[channel.id][0];
    const history = await bot.conversations.history({ channel: channel.id, limit: 999 });
    const message = history.messages.find((m) => m.ts === share.ts);
    assert.ok(message, 'the share message is in the history');
    assert.equal(message.text, 'fresh notes');
    assert.equal(message.upload, true);
    assert.deepEqual(
      message.files.map((f) => [f.id, f.name, f.title, f.filetype]),
      [[id, 'notes.md', 'Notes', 'markdown']],
    );

    const info = await bot.files.info({ file: id });
    assert.equal(info.file.name, 'notes.md');
    assert.equal(info.file.mimetype, 'text/markdown');
    assert.equal(info.file.size, content.length);
    assert.equal(info.file.user, me.id);
    assert.ok(info.file.url_private.startsWith(`${twin.base}/files-pri/`), info.file.url_private);
    assert.equal(info.file.upload_url, undefined);

    const byChannel = await bot.files.list({ channel: channel.id });
    assert.ok(byChannel.files.some((f) => f.id === id));
    const byUser = await bot.files.list({ user: me.id });
    assert.deepEqual(byUser.files.map((f) => f.id), [id]);
    assert.equal(byUser.paging.total, 1);

    assert.equal((await bot.files.delete({ file: id })).ok, true);
    const gone = await platformError(bot.files.info({ file: id }));
    assert.equal(gone.error, 'file_not_found');
    assert.equal((await bot.files.list({ user: me.id })).files.length, 0);
  });

  test('the upload URL counts raw and multipart bodies and points back at the twin', async () => {
    const announced = await bot.files.getUploadURLExternal({ filename: 'data.bin', length: 5 });
    assert.ok(announced.upload_url.startsWith(`${twin.base}/upload/v1/`), announced.upload_url);
    const path = new URL(announced.upload_url).pathname;

    const put = await request(twin, 'PUT', path, {
      body: '12345',
      headers: { 'Content-Type': 'application/octet-stream' },
    });
    assert.equal(put.status, 200);
    assert.equal(put.body, 'OK - 5');
    assert.equal(put.headers['content-type'], 'text/plain; charset=utf-8');

    const form = new FormData();
    form.append('file', new Blob([Buffer.from('abcdefg')]), 'data.bin');
    form.append('note', 'a second part that is not counted');
    const multipart = await fetch(announced.upload_url, { method: 'POST', body: form });
    assert.equal(await multipart.text(), 'OK - 7');

    const unknown = await request(twin, 'POST', '/upload/v1/F00000000900000009', { body: 'x' });
    assert.deepEqual(JSON.parse(unknown.body), { ok: false, error: 'invalid_upload_url' });
  });

  test('refusals carry their codes', async () => {
    const tooBig = await platformError(
      bot.files.getUploadURLExternal({ filename: 'a.txt', length: 1048577, snippet_type: 'text' }),
    );
    assert.equal(tooBig.error, 'invalid_arguments');
    const unknownType = await platformError(
      bot.files.getUploadURLExternal({ filename: 'a.txt', length: 3, snippet_type: 'txt' }),
    );
    assert.equal(unknownType.error, 'unknown_snippet_type');
    const worldFile = Object.values(world.seed.state_file).find((f) => f.user !== me.id);
    const refused = await platformError(bot.files.delete({ file: worldFile.id }));
    assert.equal(refused.error, 'cant_delete_file');
    const twice = twoCredentials(twin);
    assert.equal(
      (await platformError(twice.files.getUploadURLExternal({ filename: 'a', length: 1 }))).error,
      'invalid_auth',
    );
  });
});

describe('views', () => {
  test('a home view publishes and updates by view id and by external id', async () => {
    const published = await bot.views.publish({
      user_id: me.id,
      view: { type: 'home', external_id: 'home-1', blocks: [{ type: 'section', text: { type: 'mrkdwn', text: 'hi' } }] },
    });
    assert.equal(published.ok, true);
    const { id, hash } = published.view;
    assert.match(id, /^V[0-9A-Z]{8}$/);
    assert.equal(published.view.blocks[0].block_id.length, 5);

    const modal = (text) => ({
      type: 'modal',
      external_id: 'home-1',
      title: { type: 'plain_text', text },
    });
    const stale = await platformError(
      bot.views.update({ view_id: id, hash: `${hash}0`, view: modal('stale') }),
    );
    assert.equal(stale.error, 'hash_conflict');
    const byId = await bot.views.update({ view_id: id, hash, view: modal('by id') });
    assert.equal(byId.view.id, id);
    assert.notEqual(byId.view.hash, hash);
    assert.equal(byId.view.title.text, 'by id');

    const wrong = await platformError(
      bot.views.update({ external_id: 'home-1', hash, view: modal('old hash') }),
    );
    assert.equal(wrong.error, 'hash_conflict');
    const byExternal = await bot.views.update({
      external_id: 'home-1',
      hash: byId.view.hash,
      view: modal('by external id'),
    });
    assert.equal(byExternal.view.id, id);
    assert.equal(byExternal.view.title.text, 'by external id');
    const noHash = await bot.views.update({ external_id: 'home-1', view: modal('no hash') });
    assert.equal(noHash.view.title.text, 'no hash');

    const notAuthed = await platformError(
      twoCredentials(twin).views.update({ view_id: id, view: modal('x') }),
    );
    assert.equal(notAuthed.error, 'not_authed');
  });

  test('views.open with a well-formed trigger id that no trigger holds', async () => {
    const answer = await platformError(
      bot.views.open({
        trigger_id: '12345.67890.abcXYZ',
        view: { type: 'modal', title: { type: 'plain_text', text: 'Hi' } },
      }),
    );
    assert.equal(answer.error, 'expired_trigger_id');
    const malformed = await platformError(
      bot.views.open({ trigger_id: '1.2', view: { type: 'modal' } }),
    );
    assert.equal(malformed.error, 'invalid_trigger_id');
  });
});
