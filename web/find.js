// find: what the list's search field asks for, and the list's orders.
// The text is read as terms that must all hold:
//
//   Vorlaken00, laken0042   part of a file's name, in any case
//   42                      segment 42 (a number in plain digits is a
//                           segment's, as pcmbank reads one)
//   10-20, 10..20           segments 10 to 20
//   >1s, <500 ms, >=8000 samples, <0.25
//                           a length: in seconds where no unit is given
//   0.1                     a length whose seconds, as the list gives
//                           them, begin so
//   replaced, refused, skipped
//                           a state: replaced and not saved yet, refused
//                           by the last replacement asked of it, or
//                           skipped (pcmextract writes no file for it)
//
//   const query = parseQuery(text, sampleRate)
//   query.empty             whether it asks for nothing (every row shows)
//   query.matches(row)      row: {segment, samples, seconds, name, replaced,
//                           refused}

const kStates = new Set(["replaced", "refused", "skipped"]);
const kLength = /([<>]=?)\s*(\d+(?:\.\d*)?|\.\d+)\s*(ms|s|samples?)?(?![\w.])/gi;
const kRange = /(\d+)\s*(?:-|–|\.\.)\s*(\d+)/g;

export function parseQuery(text, sampleRate) {
  const tests = [];
  let rest = text.toLowerCase();
  rest = rest.replace(kLength, (_, comparison, amount, unit) => {
    const value = Number(amount);
    const samples = unit && unit.startsWith("sample") ? value
      : value * sampleRate / (unit === "ms" ? 1000 : 1);
    const holds = {">": (n) => n > samples, ">=": (n) => n >= samples, "<": (n) => n < samples,
                   "<=": (n) => n <= samples}[comparison];
    tests.push((row) => holds(row.samples));
    return " ";
  });
  rest = rest.replace(kRange, (_, from, to) => {
    const [low, high] = [Number(from), Number(to)].sort((a, b) => a - b);
    tests.push((row) => row.segment >= low && row.segment <= high);
    return " ";
  });
  for (const term of rest.split(/[\s,]+/).filter(Boolean)) {
    if (kStates.has(term)) {
      tests.push(term === "skipped" ? (row) => row.name === null : (row) => row[term]);
    } else if (/^\d+$/.test(term)) {
      const n = Number(term);
      tests.push((row) => row.segment === n);
    } else if (/^\d*\.\d+$/.test(term)) {
      tests.push((row) => row.seconds.startsWith(term.startsWith(".") ? `0${term}` : term));
    } else {
      tests.push((row) => row.name !== null && row.name.toLowerCase().includes(term));
    }
  }
  return {empty: tests.length === 0, matches: (row) => tests.every((test) => test(row))};
}

// The list's orders by a column head: each a comparison of two rows, ties
// kept in the bank's order; a skipped row (no file) after every named one.
const kOrders = {
  name: (a, b) => (a.name === null) - (b.name === null) || (a.name || "").localeCompare(b.name || ""),
  segment: () => 0,
  samples: (a, b) => a.samples - b.samples,
  seconds: (a, b) => a.samples - b.samples,
};

export function compareBy(column, descending) {
  const order = kOrders[column];
  const sign = descending ? -1 : 1;
  return (a, b) => sign * (order(a, b) || a.segment - b.segment);
}
