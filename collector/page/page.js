// The development collector's page: the records it took, filtered, live as
// they come, and its catalogue beside what the records used. Every text
// that comes from a record is set as text (textContent), never as markup.
"use strict";

// The rows the records table holds at most: the oldest go as new ones come.
const kMaxRows = 1000;
// How many records a page of history asks for.
const kPageSize = 200;
// How often the catalogue view asks for the catalogue again.
const kCatalogueRefreshMillis = 1000;
// How long a live view that the collector refused (as many are open as it
// keeps) waits before it asks again.
const kLiveRetryMillis = 5000;
// The filters, as the page's address and the collector's requests name them.
const kFilterNames = ["level", "module", "conn", "service", "q", "field", "flagged"];

const state = {
  view: "records",
  filters: new URLSearchParams(),
  newest: 0,        // the newest record shown
  next: 0,          // where the next page of older records begins
  rows: 0,          // records shown
  paused: false,
  missedWhilePaused: 0,
  live: null,       // the EventSource
  taken: 0,         // records the collector took, as it last said
  run: "",          // the collector's run that the records shown came from
  catalogueTimer: 0,
  generation: 0,    // the filters' generation: answers for older ones are dropped
  liveRetry: 0,     // the timer that opens a refused live view again
};

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function clickable(tag, className, text, onClick, title) {
  const node = el(tag, (className ? className + " " : "") + "click", text);
  node.addEventListener("click", (event) => {
    event.stopPropagation();
    onClick();
  });
  if (title) node.title = title;
  return node;
}

// A count with its noun, "1 field", "2 fields".
function count(n, one, many) {
  return n + " " + (n === 1 ? one : many);
}

// A text as the collector gave it in a list: when it was cut (`cut` has
// its whole length), what came and a mark that says how long it is; a
// click on the mark, where one is given, shows it whole.
function cutText(record, text, part) {
  const length = record.cut && record.cut[part];
  if (length === undefined) return text;
  return text + "\u2026 (" + length + " bytes)";
}

function wholeButton(record, part, target) {
  const button = el("button", "whole", "whole value");
  button.type = "button";
  button.addEventListener("click", async (event) => {
    event.stopPropagation();
    button.disabled = true;
    try {
      const response = await fetch("/api/value?seq=" + record.seq + "&part=" + encodeURIComponent(part),
          {cache: "no-store"});
      const text = await response.text();
      if (!response.ok) throw new Error(text.trim() || response.statusText);
      target.textContent = text;
      button.remove();
    } catch (error) {
      button.disabled = false;
      note(String(error.message || error));
    }
  });
  return button;
}

// A cell (or any node) for one text of a record, with a button for the
// whole text when it was cut.
function partNode(tag, className, record, text, part) {
  const node = el(tag, className);
  const value = el("span", "", cutText(record, text, part));
  node.append(value);
  if (record.cut && record.cut[part] !== undefined) node.append(" ", wholeButton(record, part, value));
  return node;
}

function timeText(ms) {
  if (!ms) return "";
  const d = new Date(ms);
  const pad = (n, w) => String(n).padStart(w, "0");
  return pad(d.getHours(), 2) + ":" + pad(d.getMinutes(), 2) + ":" + pad(d.getSeconds(), 2) +
      "." + pad(d.getMilliseconds(), 3);
}

function setStatus() {
  const parts = [state.taken + " records taken"];
  if (state.view === "records") {
    if (state.paused) {
      parts.push("paused" + (state.missedWhilePaused ? ", " + state.missedWhilePaused + " new" : ""));
    } else if (state.live && state.live.readyState === EventSource.OPEN) {
      parts.push("live");
    } else if (state.live) {
      parts.push("reconnecting");
    }
  }
  document.getElementById("status").textContent = parts.join(" · ");
}

// ---- The address: the view and the filters live in it. ----

function readAddress() {
  const params = new URLSearchParams(location.search);
  state.view = params.get("view") === "catalogue" ? "catalogue" : "records";
  state.filters = new URLSearchParams();
  for (const name of kFilterNames) {
    for (const value of params.getAll(name)) {
      if (value !== "") state.filters.append(name, value);
    }
  }
}

function writeAddress() {
  const params = new URLSearchParams(state.filters);
  if (state.view === "catalogue") params.set("view", "catalogue");
  const query = params.toString();
  history.pushState(null, "", query ? "?" + query : location.pathname);
}

function formToFilters() {
  const form = document.getElementById("filters");
  const filters = new URLSearchParams();
  for (const name of kFilterNames) {
    const input = form.elements[name];
    if (input.type === "checkbox") {
      if (input.checked) filters.set(name, "1");
    } else if (input.value.trim() !== "") {
      filters.set(name, input.value.trim());
    }
  }
  // Field filters that the form does not show (a second one) are kept.
  const fields = state.filters.getAll("field");
  for (const extra of fields.slice(1)) filters.append("field", extra);
  return filters;
}

function filtersToForm() {
  const form = document.getElementById("filters");
  for (const name of kFilterNames) {
    const input = form.elements[name];
    if (input.type === "checkbox") {
      input.checked = state.filters.get(name) === "1";
    } else {
      input.value = state.filters.get(name) || "";
    }
  }
}

// Adds one filter (a click on a level, a module, a field or a value) to the
// ones in force, and shows the records again.
function addFilter(name, value) {
  if (name === "field") {
    if (!state.filters.getAll("field").includes(value)) {
      const others = state.filters.getAll("field").filter((f) => f.split("=")[0] !== value.split("=")[0]);
      state.filters.delete("field");
      state.filters.append("field", value);
      for (const other of others) state.filters.append("field", other);
    }
  } else {
    state.filters.set(name, value);
  }
  state.view = "records";
  writeAddress();
  show();
}

// ---- Records ----

function fieldNode(record, field, index) {
  const node = el("span", "field" + (field.flag ? " flagged" : ""));
  const at = "fields." + index + ".";
  const name = clickable("span", "name", cutText(record, field.name, at + "name"),
      () => addFilter("field", field.name), "the records with " + field.name);
  node.append(name, el("span", "", "="));
  node.append(clickable("span", "value", cutText(record, field.value, at + "value"),
      () => addFilter("field", field.name + "=" + field.value),
      "the records where " + field.name + " is " + field.value));
  return node;
}

function flagText(field) {
  if (field.flag === "missing") return "! " + field.name + ": not in the catalogue";
  if (field.flag === "type") return "! " + field.name + ": " + field.kind + ", the catalogue has " + field.type;
  return "";
}

function detailsRow(record) {
  const row = el("tr", "details");
  const cell = el("td");
  cell.colSpan = 7;
  const table = el("table");
  const head = el("tr");
  for (const title of ["map", "catalogue name", "sent as", "kind", "value", "check"]) head.append(el("th", "", title));
  table.append(head);
  record.fields.forEach((field, index) => {
    const at = "fields." + index + ".";
    const tr = el("tr");
    tr.append(el("td", "", field.map), partNode("td", "name", record, field.name, at + "name"),
        partNode("td", "name", record, field.sent, at + "sent"),
        el("td", "", field.kind), partNode("td", "value", record, field.value, at + "value"),
        el("td", "flag", flagText(field)));
    table.append(tr);
  });
  if (record.more_fields) {
    const tr = el("tr");
    const td = el("td", "none", count(record.more_fields, "more field", "more fields") + " not shown");
    td.colSpan = 6;
    tr.append(td);
    table.append(tr);
  }
  const about = el("table");
  const modules = record.modules.join(" ") +
      (record.more_modules ? " \u2026 " + count(record.more_modules, "more module", "more modules") : "");
  const facts = [["record", String(record.seq), ""], ["came", new Date(record.at).toISOString(), ""],
    ["connection", "#" + record.conn + " " + record.peer, "peer"], ["TS", record.ts, ""],
    ["level", record.level, "level"], ["modules", modules, ""], ["message", record.message, "message"]];
  if (record.service) {
    for (const [name, value] of Object.entries(record.service)) facts.push([name, value, "service." + name]);
  }
  for (const [name, value, part] of facts) {
    const tr = el("tr");
    tr.append(el("th", "", name), part ? partNode("td", "value", record, value, part) : el("td", "value", value));
    about.append(tr);
  }
  cell.append(about);
  if (record.fields.length) cell.append(table);
  if (record.stack) cell.append(partNode("pre", "value", record, record.stack, "stack"));
  row.append(cell);
  return row;
}

function recordRow(record) {
  const row = el("tr", "record");
  row.dataset.seq = String(record.seq);
  row.append(el("td", "num", String(record.seq)), el("td", "mono", timeText(record.at)));
  const conn = el("td");
  conn.append(clickable("span", "", "#" + record.conn, () => addFilter("conn", String(record.conn)), record.peer));
  const level = el("td");
  level.append(clickable("span", "level-" + record.level.toLowerCase(), cutText(record, record.level, "level"),
      () => addFilter("level", record.level)));
  const modules = el("td");
  record.modules.forEach((module, index) => {
    modules.append(clickable("span", "", cutText(record, module, "modules." + index),
        () => addFilter("module", module)), " ");
  });
  if (record.more_modules) modules.append(el("span", "none", "+" + record.more_modules));
  const message = el("td", "message", cutText(record, record.message, "message"));
  message.title = "all of the record";
  const fields = el("td");
  record.fields.forEach((field, index) => fields.append(fieldNode(record, field, index)));
  if (record.more_fields) fields.append(el("span", "none", count(record.more_fields, "more field", "more fields")));
  for (const field of record.fields) {
    if (field.flag) fields.append(el("span", "flag", flagText(field)));
  }
  row.append(conn, level, modules, message, fields);
  row.addEventListener("click", () => {
    const next = row.nextElementSibling;
    if (next && next.classList.contains("details")) {
      next.remove();
      row.classList.remove("open");
    } else {
      row.after(detailsRow(record));
      row.classList.add("open");
    }
  });
  return row;
}

function body() {
  return document.querySelector("#records tbody");
}

function dropOldestRows() {
  const tbody = body();
  while (state.rows > kMaxRows && tbody.lastElementChild) {
    const last = tbody.lastElementChild;
    if (last.classList.contains("record")) state.rows -= 1;
    last.remove();
  }
  // The older page now begins below the last row shown.
  const rows = tbody.querySelectorAll("tr.record");
  if (rows.length) state.next = Number(rows[rows.length - 1].dataset.seq);
}

function note(text) {
  const node = document.getElementById("note");
  node.textContent = text;
  node.hidden = !text;
}

async function fetchJson(url) {
  const response = await fetch(url, {cache: "no-store"});
  if (!response.ok) throw new Error((await response.text()).trim() || response.statusText);
  return response.json();
}

function query(extra) {
  const params = new URLSearchParams(state.filters);
  for (const [name, value] of Object.entries(extra)) params.set(name, String(value));
  return params.toString();
}

async function loadOlder(first) {
  const generation = state.generation;
  const page = await fetchJson("/api/records?" + query(first ? {limit: kPageSize} : {before: state.next, limit: kPageSize}));
  if (generation !== state.generation) return null;
  const tbody = body();
  for (const record of page.records) {
    tbody.append(recordRow(record));
    state.rows += 1;
  }
  if (first) {
    state.newest = page.last;
    state.run = page.run;
  }
  state.next = page.next;
  state.taken = page.last;
  const older = document.getElementById("older");
  older.hidden = !page.more;
  document.getElementById("end").textContent = page.more ? "" :
      (state.rows ? "the oldest record kept" :
       page.last === 0 ? "no record has come yet" : "no record matches");
  if (state.rows > kMaxRows) {
    // Paging back past the rows held: the newest go, and with them the live view.
    while (state.rows > kMaxRows) {
      const top = tbody.firstElementChild;
      if (top.classList.contains("record")) state.rows -= 1;
      top.remove();
    }
    const firstRow = tbody.querySelector("tr.record");
    state.newest = firstRow ? Number(firstRow.dataset.seq) : state.newest;
    setPaused(true);
  }
  setStatus();
  return page;
}

function takeLive(event) {
  const data = JSON.parse(event.data);
  state.taken = data.last;
  if (state.paused) {
    state.missedWhilePaused += data.records.length;
    setStatus();
    return;
  }
  const tbody = body();
  const fresh = data.records.filter((record) => record.seq > state.newest);
  if (data.missed > 0) {
    const gap = el("tr", "gap");
    const cell = el("td", "", data.missed + " records came that are no longer kept");
    cell.colSpan = 7;
    gap.append(cell);
    tbody.prepend(gap);
  }
  // A burst larger than the rows held: only its newest are shown.
  for (const record of fresh.slice(-kMaxRows)) {
    tbody.prepend(recordRow(record));
    state.rows += 1;
  }
  const last = Number(event.lastEventId.split(".")[1]);
  if (last > state.newest) state.newest = last;
  if (state.rows > kMaxRows) dropOldestRows();
  if (state.rows) document.getElementById("end").textContent =
      document.getElementById("older").hidden ? "the oldest record kept" : "";
  setStatus();
}

function openLive() {
  closeLive();
  const source = new EventSource("/api/live?" + query({after: state.newest, run: state.run}));
  source.addEventListener("records", takeLive);
  // The collector was started again: its records are numbered anew.
  source.addEventListener("restart", () => show());
  source.onopen = setStatus;
  source.onerror = () => {
    // The browser opens a cut stream again by itself, after the last
    // record it had; one that the collector refused (as many live views
    // are open as it keeps) it leaves closed, and the page asks again.
    if (source.readyState === EventSource.CLOSED && state.live === source) {
      const generation = state.generation;
      state.liveRetry = setTimeout(() => {
        if (generation === state.generation && !state.paused) openLive();
      }, kLiveRetryMillis);
    }
    setStatus();
  };
  state.live = source;
  setStatus();
}

function closeLive() {
  clearTimeout(state.liveRetry);
  if (state.live) state.live.close();
  state.live = null;
}

function setPaused(paused) {
  state.paused = paused;
  document.getElementById("pause").textContent = paused ? "Resume" : "Pause";
  if (!paused && state.missedWhilePaused) {
    state.missedWhilePaused = 0;
    show();
    return;
  }
  state.missedWhilePaused = 0;
  setStatus();
}

async function showRecords() {
  filtersToForm();
  body().replaceChildren();
  state.rows = 0;
  state.newest = 0;
  note("");
  try {
    const page = await loadOlder(true);
    if (page) openLive();
  } catch (error) {
    note(String(error.message || error));
  }
}

// ---- Catalogue ----

function kindsText(kinds) {
  return Object.entries(kinds || {}).map(([kind, n]) => kind + " " + n).join(", ");
}

// A field's name as a catalogue list gives it: "…" and its length when
// the collector cut it.
function nameText(f) {
  return f.cut && f.cut.name !== undefined ? f.name + "\u2026 (" + f.cut.name + " bytes)" : f.name;
}

function fieldLink(f) {
  const cell = el("td", "name");
  cell.append(clickable("span", "", nameText(f), () => addFilter("field", f.name), "the records with " + f.name));
  return cell;
}

// Fills a table's body with `rows`, one at a time (a list of 100,000 spread
// into one call passes what a call can take), and a last row that counts
// those of `total` not given.
function fillTable(id, rows, makeRow, none, total, rest) {
  const tbody = document.querySelector("#" + id + " tbody");
  const fragment = document.createDocumentFragment();
  const countRow = (text) => {
    const tr = el("tr");
    const td = el("td", "none", text);
    td.colSpan = 5;
    tr.append(td);
    fragment.append(tr);
  };
  for (const r of rows) fragment.append(makeRow(r));
  if (!rows.length) countRow(none);
  if (total > rows.length) countRow((total - rows.length) + " more" + (rest || ""));
  tbody.replaceChildren(fragment);
}

function row(...cells) {
  const tr = el("tr");
  tr.append(...cells);
  return tr;
}

function showCatalogueData(data) {
  state.taken = data.records;
  const summary = document.getElementById("catalogue-summary");
  const counts = data.counts;
  summary.textContent = data.error ? "The catalogue cannot be read: " + data.error :
      count(data.catalogue, "field", "fields") + " in " + data.path + "; " +
      count(data.records, "record", "records") + " taken, " +
      count(counts.lacking, "field logged that it lacks", "fields logged that it lacks") + ", " +
      count(counts.disagreeing, "kind that disagrees", "kinds that disagree") + ", " +
      count(counts.unused, "field that no record used", "fields that no record used") +
      (data.untallied ? "; " + data.untallied + " uses of names beyond those counted" : "") +
      (data.cut ? "; " + data.cut + " uses of names longer than 256 bytes, counted cut" : "");
  fillTable("lacking", data.lacking, (f) => row(fieldLink(f), el("td", "num", String(f.records)),
      el("td", "", kindsText(f.kinds)), el("td", "mono", timeText(f.last))), "none", counts.lacking);
  fillTable("disagreeing", data.disagreeing, (f) => row(fieldLink(f), el("td", "", f.type),
      el("td", "", f.kind), el("td", "num", String(f.records))), "none", counts.disagreeing);
  fillTable("unused", data.unused, (f) => row(el("td", "name", nameText(f)), el("td", "", f.type)), "none",
      counts.unused);
  fillTable("catalogue", data.fields, (f) => row(fieldLink(f), el("td", "", f.type),
      el("td", "num", String(f.records)), el("td", "", kindsText(f.kinds)), el("td", "mono", timeText(f.last))),
      data.catalogue ? "no field matches" : "the catalogue is empty", counts.fields,
      ": a name narrows the list");
  setStatus();
}

async function refreshCatalogue() {
  const generation = state.generation;
  const wanted = document.getElementById("catalogue-filter").value.trim();
  try {
    const data = await fetchJson("/api/catalogue" + (wanted ? "?name=" + encodeURIComponent(wanted) : ""));
    if (generation === state.generation && state.view === "catalogue") showCatalogueData(data);
  } catch (error) {
    document.getElementById("catalogue-summary").textContent = String(error.message || error);
  }
}

function showCatalogue() {
  refreshCatalogue();
  state.catalogueTimer = setInterval(refreshCatalogue, kCatalogueRefreshMillis);
}

// ---- Views ----

function show() {
  state.generation += 1;
  closeLive();
  clearInterval(state.catalogueTimer);
  const records = state.view === "records";
  document.getElementById("records-view").hidden = !records;
  document.getElementById("catalogue-view").hidden = records;
  document.getElementById("to-records").classList.toggle("current", records);
  document.getElementById("to-catalogue").classList.toggle("current", !records);
  const filterQuery = state.filters.toString();
  document.getElementById("to-records").href = "?" + filterQuery;
  document.getElementById("to-catalogue").href = "?" + (filterQuery ? filterQuery + "&" : "") + "view=catalogue";
  if (records) {
    showRecords();
  } else {
    showCatalogue();
  }
}

function start() {
  readAddress();
  document.getElementById("filters").addEventListener("submit", (event) => {
    event.preventDefault();
    state.filters = formToFilters();
    writeAddress();
    show();
  });
  document.getElementById("clear").addEventListener("click", () => {
    state.filters = new URLSearchParams();
    writeAddress();
    show();
  });
  document.getElementById("pause").addEventListener("click", () => setPaused(!state.paused));
  document.getElementById("older").addEventListener("click", () => loadOlder(false).catch((e) => note(String(e.message || e))));
  document.getElementById("catalogue-filter").addEventListener("input", refreshCatalogue);
  for (const id of ["to-records", "to-catalogue"]) {
    document.getElementById(id).addEventListener("click", (event) => {
      event.preventDefault();
      state.view = id === "to-catalogue" ? "catalogue" : "records";
      writeAddress();
      show();
    });
  }
  window.addEventListener("popstate", () => {
    readAddress();
    show();
  });
  show();
}

start();
