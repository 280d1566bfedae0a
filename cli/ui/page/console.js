// The console's page: the adapter list, kept by the event stream, and the panels of the chosen
// adapter, each a call of the console's API (the tool's own commands).
"use strict";

const $ = (id) => document.getElementById(id);
let chosen = null;           // serial of the adapter shown
const jobWatchers = new Map();  // job id -> function(job view)

// --- the API

async function api(method, path, body, raw) {
  const options = { method, headers: {} };
  if (raw !== undefined) {
    options.body = raw;
    options.headers["Content-Type"] = "application/octet-stream";
  } else if (body !== undefined) {
    options.body = JSON.stringify(body);
    options.headers["Content-Type"] = "application/json";
  }
  const reply = await fetch(path, options);
  const doc = await reply.json().catch(() => ({ error: `${reply.status} ${reply.statusText}` }));
  if (!reply.ok && doc.error === undefined) doc.error = `${reply.status} ${reply.statusText}`;
  return doc;
}

const on = (serial) => `/api/adapters/${encodeURIComponent(serial)}`;

// The tool's line, and the cause of a failed call when the library gave one.
function say(where, doc) {
  const line = doc && doc.error ? doc.error + (doc.cause ? `\ncause: ${doc.cause}` : "") : "";
  $(where).textContent = line;
  return !line;
}

// Runs a call of the chosen adapter's panel; its error goes to the panel's line.
async function call(panel, method, path, body) {
  const doc = await api(method, on(chosen) + path, body);
  return say(`${panel}-error`, doc) ? doc : null;
}

// --- adapters, kept up to date by the events

async function refreshAdapters() {
  const doc = await api("GET", "/api/adapters");
  const list = $("adapters");
  list.textContent = "";
  const rows = (doc.adapters || []).filter((a) => a.index !== null);
  for (const a of rows) {
    const li = document.createElement("li");
    li.dataset.serial = a.serial;
    li.innerHTML = `<span class="serial"></span> <span class="state"></span>`;
    li.querySelector(".serial").textContent = a.serial;
    li.querySelector(".state").textContent = `slot ${a.index}, ${a.state}`;
    if (a.serial === chosen) li.classList.add("chosen");
    li.addEventListener("click", () => choose(a.serial));
    list.appendChild(li);
  }
  $("no-adapter").hidden = rows.length !== 0;
  if (chosen && !rows.some((a) => a.serial === chosen)) {
    chosen = null;
    $("work").hidden = true;
  }
}

function listen() {
  const events = new EventSource("/api/events");
  events.onopen = () => {
    $("link").textContent = "live";
    $("link").className = "link up";
    refreshAdapters();
  };
  events.onerror = () => {
    $("link").textContent = "no link to the console (is it running?)";
    $("link").className = "link down";
  };
  events.addEventListener("arrival", refreshAdapters);
  events.addEventListener("removal", refreshAdapters);
  events.addEventListener("job", (e) => {
    const job = JSON.parse(e.data);
    const watcher = jobWatchers.get(job.id);
    if (watcher) watcher(job);
  });
}

async function choose(serial) {
  chosen = serial;
  for (const li of $("adapters").children) li.classList.toggle("chosen", li.dataset.serial === serial);
  $("work").hidden = false;
  $("info-serial").textContent = serial;
  $("spi-history").textContent = "";
  $("fifo-captures").tBodies[0].textContent = "";
  $("flash-verify-ranges").textContent = "";
  await showInfo();
  await readGpio();
  await call("spi", "GET", "/spi/config").then((d) => d && ($("spi-config").value = d.config));
  await readBuffer();
  await call("capture", "GET", "/trigger").then((d) => d && ($("trigger-config").value = d.config));
  await showChip();
}

// --- info

async function showInfo() {
  const doc = await call("info", "GET", "/info");
  const table = $("info-table");
  table.textContent = "";
  if (!doc) return;
  const rows = [["slot", doc.index], ["library", doc.library], ["driver", doc.driver],
                ["firmware (type 2)", doc.firmware2], ["firmware (type 3)", doc.firmware3]];
  for (const [name, value] of rows) {
    const tr = table.insertRow();
    tr.insertCell().outerHTML = `<th>${name}</th>`;
    tr.insertCell().textContent = value;
  }
}

// --- GPIO

let outputs = [0, 0];

function drawOutputs() {
  ["a", "b"].forEach((name, byte) => {
    const row = $(`gpio-out-${name}`);
    if (row.cells.length === 1) {
      for (let bit = 0; bit < 8; ++bit) {
        const button = document.createElement("button");
        button.id = `gpio-out-${name}-${bit}`;
        button.addEventListener("click", () => toggle(byte, bit));
        row.insertCell().appendChild(button);
      }
    }
    for (let bit = 0; bit < 8; ++bit) {
      const set = (outputs[byte] >> bit) & 1;
      const button = $(`gpio-out-${name}-${bit}`);
      button.textContent = set ? "1" : "0";
      button.classList.toggle("on", !!set);
    }
  });
}

async function readGpio() {
  const doc = await call("gpio", "GET", "/gpio");
  if (!doc) return;
  $("gpio-config").value = "0x" + doc.config.toString(16).toUpperCase().padStart(8, "0");
  for (const td of document.querySelectorAll("#gpio .dir"))
    td.textContent = (doc.config >> td.dataset.bit) & 1 ? "out" : "in";
  for (const td of document.querySelectorAll("#gpio .in")) {
    const high = (doc.inputs >> td.dataset.bit) & 1;
    td.textContent = high;
    td.classList.toggle("high", !!high);
  }
  if (doc.outputs) outputs = doc.outputs;
  drawOutputs();
}

async function toggle(byte, bit) {
  const next = outputs.slice();
  next[byte] ^= 1 << bit;
  const doc = await call("gpio", "POST", "/gpio/write", { a: next[0], b: next[1] });
  if (doc) outputs = doc.outputs;
  drawOutputs();
}

// --- SPI

async function spiSend() {
  const mode = $("spi-mode").value;
  const hex = $("spi-hex").value;
  const extra = $("spi-extra").value;
  const body = mode === "xfer" ? { hex } : mode === "read" ? { cmd: hex, len: extra } : { cmd: hex, data: extra };
  const doc = await call("spi", "POST", `/spi/${mode}`, body);
  if (!doc) return;
  const li = document.createElement("li");
  const shown = mode === "xfer" ? `${doc.sent} → ${doc.received}`
              : mode === "read" ? `${doc.sent} → read ${doc.data}`
              : `${hex} ${extra} → sent ${doc.command_bytes} + ${doc.data_bytes} bytes`;
  li.textContent = `${mode}: ${shown}`;
  $("spi-history").prepend(li);
}

// --- buffer

let bufferBase = 0;

async function readBuffer() {
  const address = $("buffer-address").value, length = $("buffer-length").value;
  const doc = await call("buffer", "GET", `/buffer?address=${encodeURIComponent(address)}&length=${encodeURIComponent(length)}`);
  const view = $("buffer-view");
  view.textContent = "";
  if (!doc) return;
  bufferBase = doc.address;
  const bytes = doc.data.split(" ");
  for (let row = 0; row < bytes.length; row += 16) {
    const line = document.createElement("div");
    const at = document.createElement("span");
    at.className = "at";
    at.textContent = (bufferBase + row).toString(16).toUpperCase().padStart(4, "0");
    line.appendChild(at);
    for (let i = row; i < Math.min(row + 16, bytes.length); ++i) {
      const input = document.createElement("input");
      input.value = bytes[i];
      input.dataset.was = bytes[i];
      input.dataset.offset = i;
      input.maxLength = 2;
      input.addEventListener("input", () => input.classList.toggle("changed", input.value.toUpperCase() !== input.dataset.was));
      line.appendChild(input);
    }
    view.appendChild(line);
  }
}

// Writes each run of changed bytes at its own address, then reads the view back.
async function writeBuffer() {
  const inputs = [...$("buffer-view").querySelectorAll("input")];
  let run = [];
  const flush = async () => {
    if (run.length === 0) return true;
    const address = bufferBase + Number(run[0].dataset.offset);
    const hex = run.map((i) => i.value).join(" ");
    run = [];
    return !!(await call("buffer", "POST", "/buffer", { address, hex }));
  };
  for (const input of inputs) {
    if (input.classList.contains("changed")) run.push(input);
    else if (!(await flush())) return;
  }
  if (await flush()) await readBuffer();
}

// --- flash

let chip = null;

async function showChip() {
  chip = await call("flash", "GET", "/flash/id");
  $("flash-chip").textContent = chip
    ? `JEDEC ID ${chip.jedec_id}: ${chip.size} bytes (from ${chip.size_from}), ${chip.page}-byte pages, erases of ${chip.erase_sizes.join(", ")} bytes`
    : "no flash answers on the SPI bus";
  if (chip) mapChip();
}

// Starts a job and follows it on its bar; `done(job)` runs when it ends well.
function follow(name, job, done) {
  const bar = $(`flash-${name}-bar`), status = $(`flash-${name}-status`);
  const cancel = $(`flash-${name}-cancel`);
  if (!job.id) { say("flash-error", job); return; }
  say("flash-error", {});
  bar.value = 0;
  if (cancel) {
    cancel.disabled = false;
    cancel.onclick = () => api("POST", `/api/jobs/${job.id}/cancel`);
  }
  const show = (view) => {
    bar.value = view.percent;
    status.textContent = view.state !== "running" ? view.state
                       : view.verb ? `${view.verb} ${view.percent}%` : "waiting";
    if (view.state === "running") return;
    jobWatchers.delete(view.id);
    if (cancel) cancel.disabled = true;
    if (view.state === "done") done(view);
    else say("flash-error", view.result);
  };
  jobWatchers.set(job.id, show);
  // The job may have ended before the watcher was in place: ask once.
  api("GET", `/api/jobs/${job.id}`).then((view) => view.id && jobWatchers.has(view.id) && show(view));
}

async function mapChip() {
  const job = await api("POST", on(chosen) + "/flash/map", {});
  follow("map", job, (view) => drawMap(view.result));
}

function drawMap(map) {
  const canvas = $("flash-map"), g = canvas.getContext("2d");
  const columns = 128, rows = Math.ceil(map.cells.length / columns);
  canvas.width = columns * 4;
  canvas.height = rows * 4;
  for (let i = 0; i < map.cells.length; ++i) {
    g.fillStyle = map.cells[i] === "1" ? "#2b5797" : "#dfe6ef";
    g.fillRect((i % columns) * 4, Math.floor(i / columns) * 4, 3, 3);
  }
  const used = [...map.cells].filter((c) => c === "1").length;
  $("flash-map-status").textContent = `${used} of ${map.cells.length} units of ${map.unit} bytes hold data`;
}

async function flashRead() {
  const body = { address: $("flash-read-address").value, length: $("flash-read-length").value || undefined };
  const job = await api("POST", on(chosen) + "/flash/read", body);
  follow("read", job, (view) => {
    const link = document.createElement("a");
    link.href = `/api/jobs/${view.id}/data`;
    link.download = `flash-${view.serial}.bin`;
    document.body.appendChild(link);
    link.click();
    link.remove();
  });
}

// Write and verify send the chosen file; refused here already when it is larger than the chip.
async function sendFile(kind, done) {
  const file = $(`flash-${kind}-file`).files[0];
  if (!file) { say("flash-error", { error: "choose a file first" }); return; }
  if (chip && file.size > chip.size) {
    say("flash-error", { error: `${file.size} bytes: the file is larger than the ${chip.size}-byte flash` });
    return;
  }
  const address = encodeURIComponent($(`flash-${kind}-address`).value);
  const name = encodeURIComponent(file.name);
  const job = await api("POST", on(chosen) + `/flash/${kind}?address=${address}&name=${name}`, undefined,
                        await file.arrayBuffer());
  follow(kind, job, done);
}

function listRanges(result) {
  const list = $("flash-verify-ranges");
  list.textContent = "";
  for (const r of (result && result.differences) || []) {
    const li = document.createElement("li");
    const last = r.address + r.bytes - 1;
    li.textContent = `0x${r.address.toString(16).toUpperCase()}..0x${last.toString(16).toUpperCase()} (${r.bytes} bytes)`;
    list.appendChild(li);
  }
}

async function flashErase() {
  const whole = $("flash-erase-chip").checked;
  const body = whole ? { chip: true } : { address: $("flash-erase-address").value, length: $("flash-erase-length").value,
                                          widen: $("flash-erase-widen").checked };
  const what = whole ? "the whole chip" : `${body.length} bytes at ${body.address}`;
  if (!confirm(`Erase ${what}?`)) return;
  const job = await api("POST", on(chosen) + "/flash/erase", body);
  follow("erase", job, () => mapChip());
}

// --- trigger and FIFO

let watching = null;

async function takeCaptures() {
  const doc = await call("capture", "POST", "/fifo/read", {});
  if (!doc) { $("fifo-watch").checked = false; stopWatching(); return; }
  if (!doc.bytes) return;
  const row = $("fifo-captures").tBodies[0].insertRow(0);
  row.insertCell().textContent = doc.read_at;
  row.insertCell().textContent = doc.bytes;
  row.insertCell().textContent = doc.data;
}

function stopWatching() {
  clearInterval(watching);
  watching = null;
}

// --- wiring

function wire() {
  $("info-refresh").onclick = showInfo;
  $("reset").onclick = () => call("info", "POST", "/reset");
  $("gpio-refresh").onclick = readGpio;
  $("gpio-config-set").onclick = async () => (await call("gpio", "POST", "/gpio/config", { word: $("gpio-config").value })) && readGpio();
  let gpioTimer = null;
  $("gpio-auto").onchange = (e) => {
    clearInterval(gpioTimer);
    if (e.target.checked) gpioTimer = setInterval(() => chosen && readGpio(), 1000);
  };
  $("spi-config-get").onclick = async () => { const d = await call("spi", "GET", "/spi/config"); if (d) $("spi-config").value = d.config; };
  $("spi-config-set").onclick = () => call("spi", "POST", "/spi/config", { hex: $("spi-config").value });
  $("spi-send").onclick = spiSend;
  $("spi-hex").addEventListener("keydown", (e) => { if (e.key === "Enter") spiSend(); });
  $("buffer-read").onclick = readBuffer;
  $("buffer-write").onclick = writeBuffer;
  $("flash-map-go").onclick = mapChip;
  $("flash-read-go").onclick = flashRead;
  $("flash-write-go").onclick = () => sendFile("write", () => mapChip());
  $("flash-verify-go").onclick = () => { listRanges(null); sendFile("verify", (view) => listRanges(view.result)); };
  $("flash-erase-go").onclick = flashErase;
  $("trigger-get").onclick = async () => { const d = await call("capture", "GET", "/trigger"); if (d) $("trigger-config").value = d.config; };
  $("trigger-set").onclick = () => call("capture", "POST", "/trigger", { hex: $("trigger-config").value });
  $("trigger-on").onclick = () => call("capture", "POST", "/trigger/on");
  $("trigger-off").onclick = () => call("capture", "POST", "/trigger/off");
  $("fifo-init").onclick = () => call("capture", "POST", "/fifo/init");
  $("fifo-left").onclick = async () => { const d = await call("capture", "GET", "/fifo/left"); if (d) $("fifo-left-value").textContent = `${d.left} bytes`; };
  $("fifo-watch").onchange = (e) => { stopWatching(); if (e.target.checked) watching = setInterval(takeCaptures, 500); };
}

wire();
listen();
