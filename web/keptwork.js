// keptWork: the page's work kept in the browser's storage for the page
// (IndexedDB) under the bank's one identity (the module's digest of its
// layout, with a digest of its first and last MiB), so that a reload or a
// closed tab loses none of it: a small record of the bank ({name, saved,
// segments}) and one of each replaced segment's, so that a change writes
// the segments it changed and no other. Tabs open on one bank
// share the record: each writes its changes into it in one transaction,
// tells the others over a broadcast channel, and holds a shared lock on the
// bank while it is open, so that a tab that opens it can tell. Every call
// that reads or writes rejects where the browser keeps nothing for the page.

let store = null;  // a promise of the database, or of null where there is none

function open() {
  if (store) return store;
  store = new Promise((resolve) => {
    let request;
    try {
      request = indexedDB.open("pcmtools", 1);
    } catch {
      resolve(null);
      return;
    }
    request.onupgradeneeded = () => request.result.createObjectStore("work");
    request.onsuccess = () => {
      // Another page (a newer one, or one that clears the storage) is let
      // go on at once, not held up until this one is gone; the next call
      // here opens the database again.
      request.result.onversionchange = () => {
        request.result.close();
        store = null;
      };
      resolve(request.result);
    };
    request.onerror = () => resolve(null);
    request.onblocked = () => resolve(null);
  });
  return store;
}

async function run(mode, act) {
  const database = await open();
  if (!database) throw new Error("no storage");
  return new Promise((resolve, reject) => {
    const transaction = database.transaction("work", mode);
    let result;
    act(transaction.objectStore("work"), (value) => {
      result = value;
    });
    transaction.oncomplete = () => resolve(result);
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () => reject(transaction.error);
  });
}

const request = (mode, act) => run(mode, (work, done) => {
  const asked = act(work);
  asked.onsuccess = () => done(asked.result);
});

// A digest of the bank's first and last MiB, as hex.
async function endsOf(file) {
  const mib = 1 << 20;
  const head = new Uint8Array(await file.slice(0, mib).arrayBuffer());
  const tail = new Uint8Array(await file.slice(Math.max(0, file.size - mib)).arrayBuffer());
  const both = new Uint8Array(head.length + tail.length);
  both.set(head);
  both.set(tail, head.length);
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", both));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// The keys of a bank: its own (its identity, size and ends), the one an
// earlier page kept its work under (its name, size and ends), and what
// tells a bank of the same size and ends (another bank, or the same one
// updated) by its key.
async function keysOf(file, identity) {
  const ends = await endsOf(file);
  return {key: `bank\n${identity}\n${file.size}\n${ends}`, legacy: `${file.name}\n${file.size}\n${ends}`,
          alike: `\n${file.size}\n${ends}`};
}

// Beside each bank's record, a small one of its last change: {stamp,
// tab, forgotten, saved}, which a tab looks at now and then to learn of
// another's change where the broadcast channel does not reach it (a page
// opened from a file, in some engines).
const changeOf = (key) => `${key}\nchanged`;
const changeStamp = (tab) => `${tab}:${Date.now()}:${Math.random().toString(36).slice(2)}`;

// Each replaced segment's record: {segment, samples, resize, stamp, from}.
const itemOf = (key, segment) => `${key}\nitem\n${segment}`;
const itemsOf = (key) => IDBKeyRange.bound(`${key}\nitem\n`, `${key}\nitem\n\uffff`);

// The work kept under key, {name, saved, items} with the items in segment
// order, or undefined; an earlier page's record holds its items itself.
const read = (key) => run("readonly", (work, done) => {
  const head = work.get(key);
  head.onsuccess = () => {
    if (!head.result || head.result.items) {
      done(head.result);
      return;
    }
    const items = work.getAll(itemsOf(key));
    items.onsuccess = () => done({...head.result,
                                  items: items.result.sort((a, b) => a.segment - b.segment)});
  };
});

// The work under key changed, in one transaction, so that two tabs'
// changes never undo each other: put, items of segments replaced anew;
// drop, segments put back. An earlier page's record is written apart
// first. The bank's record is let go with its last item; the change is
// marked as this tab's. Resolves to {record, stamp}: record the bank's,
// or null.
const update = (key, tab, {name, put = [], drop = []}) => run("readwrite", (work, done) => {
  const asked = work.get(key);
  asked.onsuccess = () => {
    const before = asked.result;
    const segments = new Set(before ? (before.segments || []) : []);
    if (before && before.items) {
      for (const item of before.items) {
        work.put(item, itemOf(key, item.segment));
        segments.add(item.segment);
      }
    }
    for (const item of put) {
      work.put(item, itemOf(key, item.segment));
      segments.add(item.segment);
    }
    for (const segment of drop) {
      work.delete(itemOf(key, segment));
      segments.delete(segment);
    }
    const record = segments.size > 0
      ? {name, saved: Date.now(), segments: [...segments].sort((a, b) => a - b)} : null;
    if (record) {
      work.put(record, key);
    } else {
      work.delete(key);
    }
    const stamp = changeStamp(tab);
    work.put({stamp, tab}, changeOf(key));
    done({record, stamp});
  };
});

// The bank's work let go (saved, or given up), marked so and told to the
// other tabs; resolves to the change's stamp.
async function forget(key, tab, saved) {
  const stamp = await run("readwrite", (work, done) => {
    work.delete(key);
    work.delete(itemsOf(key));
    const mark = changeStamp(tab);
    work.put({stamp: mark, tab, forgotten: true, saved}, changeOf(key));
    done(mark);
  });
  tell({key, tab, stamp, forgotten: true, saved});
  return stamp;
}

// Changes in one tab, told to the others open on the same page.
const channel = typeof BroadcastChannel === "function" ? new BroadcastChannel("pcmtools-work") : null;
const listeners = [];
if (channel) channel.onmessage = ({data}) => listeners.forEach((listen) => listen(data));

// Whether another tab holds the bank open, and this one's hold of it,
// let go by calling what hold returns. Without the browser's locks, no
// other tab is known of.
const locks = typeof navigator !== "undefined" && navigator.locks ? navigator.locks : null;
const lockOf = (key) => `pcmtools-work:${key}`;
async function heldElsewhere(key) {
  if (!locks) return false;
  const {held = []} = await locks.query();
  return held.some((lock) => lock.name === lockOf(key));
}
function hold(key) {
  if (!locks) return () => {};
  let release = null;
  const released = new Promise((resolve) => {
    release = resolve;
  });
  locks.request(lockOf(key), {mode: "shared"}, () => released).catch(() => {});
  return release;
}

// Every work kept: [{key, name, count, saved}], the latest first; an
// earlier page's records (kept by name) too.
const works = () => run("readonly", (work, done) => {
  const asked = work.getAllKeys();
  asked.onsuccess = () => {
    const heads = asked.result.filter((key) => typeof key === "string" &&
      !key.endsWith("\nchanged") && !key.includes("\nitem\n"));
    const found = [];
    let left = heads.length;
    if (left === 0) done(found);
    for (const key of heads) {
      const record = work.get(key);
      record.onsuccess = () => {
        const {name, saved, segments, items} = record.result || {};
        const count = (segments || items || []).length;
        if (count > 0) found.push({key, name: String(name), count, saved: Number(saved) || 0});
        if (--left === 0) done(found.sort((a, b) => b.saved - a.saved));
      };
    }
  };
});

export const get = read;
export const remove = (key) => run("readwrite", (work) => {
  work.delete(key);
  work.delete(itemsOf(key));
});
export const keys = () => request("readonly", (work) => work.getAllKeys());
export const lastChange = (key) => request("readonly", (work) => work.get(changeOf(key)));
export const tell = (message) => channel && channel.postMessage(message);
export const listen = (heard) => listeners.push(heard);

export {keysOf, update, forget, heldElsewhere, hold, works};
