// Operations that turn one JSON document into another, in the delta format the relay applies to the
// state frames of a topic: ["s", path, value], ["d", path], ["p", path, index, removeCount, items],
// ["a", path, text] and ["r", value].

function equal(a, b) {
  if (a === b) return true;
  if (typeof a !== typeof b || a === null || b === null || typeof a !== 'object') return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) return a.length === b.length && a.every((item, i) => equal(item, b[i]));
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.hasOwn(b, key) && equal(a[key], b[key]));
}

// The relay refuses paths through these member names; a change under one replaces the object above it.
const UNSAFE_KEYS = new Set(['__proto__', 'prototype', 'constructor']);

function changesUnsafeKey(before, after) {
  const keys = new Set([...Object.keys(before), ...Object.keys(after)]);
  return [...keys].some((key) => UNSAFE_KEYS.has(key) && !equal(before[key], after[key]));
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// The operations that turn the list `before` into `after`, both at `path`, when their first `same`
// items are known to be equal: a caller that knows which part of a long list cannot have changed
// pays only for the rest.
export function diffList(before, after, path, same, ops) {
  if (before.length === after.length) {
    for (let i = same; i < after.length; i += 1) {
      if (before[i] !== after[i]) walk(before[i], after[i], [...path, i], ops);
    }
    return;
  }
  const shorter = Math.min(before.length, after.length);
  let prefix = Math.min(same, shorter);
  while (prefix < shorter && equal(before[prefix], after[prefix])) prefix += 1;
  let suffix = 0;
  while (suffix < shorter - prefix && equal(before[before.length - 1 - suffix], after[after.length - 1 - suffix])) {
    suffix += 1;
  }
  ops.push(['p', path, prefix, before.length - prefix - suffix, after.slice(prefix, after.length - suffix)]);
}

// Appends to `ops` the operations that turn `before` into `after`, both at `path` of a document.
export function walk(before, after, path, ops) {
  if (equal(before, after)) return;
  if (Array.isArray(before) && Array.isArray(after)) {
    diffList(before, after, path, 0, ops);
    return;
  }
  if (isObject(before) && isObject(after) && !changesUnsafeKey(before, after)) {
    for (const key of Object.keys(after).sort()) {
      if (Object.hasOwn(before, key)) walk(before[key], after[key], [...path, key], ops);
      else ops.push(['s', [...path, key], after[key]]);
    }
    for (const key of Object.keys(before).sort()) {
      if (!Object.hasOwn(after, key)) ops.push(['d', [...path, key]]);
    }
    return;
  }
  if (path.length === 0) {
    ops.push(['r', after]);
  } else if (typeof before === 'string' && typeof after === 'string' && after.startsWith(before)) {
    // A streamed text only grows: send what was added, not the whole text again.
    ops.push(['a', path, after.slice(before.length)]);
  } else {
    ops.push(['s', path, after]);
  }
}

export function diff(before, after) {
  const ops = [];
  walk(before, after, [], ops);
  return ops;
}
