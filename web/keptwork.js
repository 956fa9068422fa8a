// keptWork: the page's work kept in the browser's storage for the page
// (IndexedDB), under a key of the bank it belongs to, so that a reload or
// a closed tab loses none of it. Every call rejects where the browser
// keeps nothing for the page.
"use strict";

const keptWork = (() => {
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
      const request = act(transaction.objectStore("work"));
      transaction.oncomplete = () => resolve(request.result);
      transaction.onerror = () => reject(transaction.error);
      transaction.onabort = () => reject(transaction.error);
    });
  }

  // The bank's name and size, and a digest of its first and last MiB.
  async function keyOf(file) {
    const mib = 1 << 20;
    const head = new Uint8Array(await file.slice(0, mib).arrayBuffer());
    const tail = new Uint8Array(await file.slice(Math.max(0, file.size - mib)).arrayBuffer());
    const both = new Uint8Array(head.length + tail.length);
    both.set(head);
    both.set(tail, head.length);
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", both));
    const hex = Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
    return `${file.name}\n${file.size}\n${hex}`;
  }

  return Object.freeze({
    keyOf,
    get: (key) => run("readonly", (work) => work.get(key)),
    put: (key, record) => run("readwrite", (work) => work.put(record, key)),
    remove: (key) => run("readwrite", (work) => work.delete(key)),
  });
})();
