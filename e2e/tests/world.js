// The built-in world as the twin is seeded with it, read from the source
// document, so the suite checks answers against the seed rather than against
// ids copied by hand.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const WORLD_FILE = path.join(__dirname, '..', '..', 'slack', 'scenarios', 'design_studio.json');

const seed = JSON.parse(fs.readFileSync(WORLD_FILE, 'utf8')).seed;

// The record the default caller (no actor header) acts as.
const caller = seed.state_user.member;

// The team a caller belongs to, by its "team_id".
function teamOf(user) {
  return Object.values(seed.state_team).find((t) => t.id === user.team_id);
}

function channelNamed(name) {
  const found = Object.values(seed.state_channel).find((c) => c.name === name);
  if (!found) throw new Error(`the world has no channel named ${name}`);
  return found;
}

// Whether the seeded membership records list the user in the channel.
function listsMember(channelId, userId) {
  return Object.values(seed.state_membership).some(
    (m) => m.channel === channelId && m.user === userId,
  );
}

// The first channel, in key order, that satisfies pred.
function firstChannel(pred, what) {
  const key = Object.keys(seed.state_channel)
    .sort()
    .find((k) => pred(seed.state_channel[k]));
  if (key === undefined) throw new Error(`the world has no ${what}`);
  return seed.state_channel[key];
}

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

// Orders two message timestamps as decimals, exactly (a double cannot hold
// sixteen digits): negative when a is older than b.
function compareTs(a, b) {
  const [as, af = ''] = a.split('.');
  const [bs, bf = ''] = b.split('.');
  const seconds = BigInt(as) - BigInt(bs);
  if (seconds !== 0n) return seconds < 0n ? -1 : 1;
  const width = Math.max(af.length, bf.length);
  const fa = af.padEnd(width, '0');
  const fb = bf.padEnd(width, '0');
  return fa < fb ? -1 : fa > fb ? 1 : 0;
}

// The seeded top-level messages of a channel, newest first.
function topLevelTs(channelId) {
  return Object.values(seed.state_message)
    .filter((m) => m.channel === channelId && isTopLevel(m))
    .map((m) => m.ts)
    .sort((a, b) => compareTs(b, a));
}

module.exports = {
  seed,
  caller,
  teamOf,
  channelNamed,
  listsMember,
  firstChannel,
  topLevelTs,
  compareTs,
};
