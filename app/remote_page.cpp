/*
 * Holds the whole remote panel, markup, style and script, as one string that the server sends for
 * GET /. In the browser the script runs a loop: poll() asks for /api/status, show() draws the
 * answer and keeps it in status, and the next poll is set 250 ms after the last one has ended, so
 * two polls do not overlap. Each button reads that kept status to choose between its two POST
 * paths. An action's answer carries the new status inside it, which call() draws at once instead
 * of leaving it to the next poll.
 */
#include "app/remote_page.h"

// The token, when the server needs one, is given after '#' in the address
// ("http://host:8555/#token=..."), which the browser never sends, or typed
// into the page; the page keeps it for the tab's life and sends it with each
// call as "Authorization: Bearer ...".
static const char page[] = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Lagorin</title>
<style>
  body { margin: 0; padding: 12px; font: 16px/1.4 sans-serif; background: #1d1f21; color: #e8e8e8; }
  main { max-width: 480px; margin: 0 auto; }
  h1 { font-size: 20px; margin: 0 0 8px; }
  .row { display: flex; justify-content: space-between; gap: 8px; margin: 4px 0; }
  .name { overflow-wrap: anywhere; text-align: right; }
  .missing { color: #ff6b6b; }
  .bar { height: 14px; background: #333; border-radius: 3px; overflow: hidden; margin: 3px 0; }
  .bar > div { height: 100%; width: 0; background: #4caf50; }
  #fill > div { background: #3f7fbf; }
  button { width: 100%; border: 0; border-radius: 8px; font-weight: bold; color: #fff; cursor: pointer; }
  #play { margin: 12px 0; padding: 16px; font-size: 20px; background: #2e7d32; }
  #play.playing { background: #555; }
  #skip { padding: 40px 0; font-size: 36px; background: #b71c1c; }
  #skip.skipping { background: #ff9800; color: #000; }
  #message { min-height: 1.4em; color: #ffcc80; white-space: pre-wrap; }
  #token-form { display: none; margin: 8px 0; }
  #token-form input { width: 100%; box-sizing: border-box; padding: 8px; font-size: 16px; }
</style>
</head>
<body>
<main>
  <h1>Lagorin <span id="state">...</span></h1>
  <form id="token-form"><label>Token <input id="token" type="password" autocomplete="off"></label></form>
  <div class="row"><span>Input</span><span id="input" class="name"></span></div>
  <div class="bar" id="in-left"><div></div></div>
  <div class="bar" id="in-right"><div></div></div>
  <div class="row"><span>Output</span><span id="output" class="name"></span></div>
  <div class="bar" id="out-left"><div></div></div>
  <div class="bar" id="out-right"><div></div></div>
  <div class="row"><span>Delay</span><span id="delay"></span></div>
  <div class="bar" id="fill"><div></div></div>
  <div class="row"><span>Clocks</span><span id="clock" class="name"></span></div>
  <button id="play" type="button">Play</button>
  <button id="skip" type="button">SKIP</button>
  <p id="message"></p>
</main>
<script>
"use strict";
const hashToken = new URLSearchParams(location.hash.slice(1)).get("token");
if (hashToken) {
  sessionStorage.setItem("lagorin-token", hashToken);
  history.replaceState(null, "", location.pathname);
}
let status = null;

function headers() {
  const token = sessionStorage.getItem("lagorin-token");
  return token ? { Authorization: "Bearer " + token } : {};
}

function byId(id) { return document.getElementById(id); }

function showBar(id, fraction) {
  const part = Math.max(0, Math.min(1, fraction || 0));
  byId(id).firstElementChild.style.width = (part * 100).toFixed(1) + "%";
}

function showDevice(id, device) {
  const element = byId(id);
  element.textContent = (device.missing ? "[missing] " : "") + (device.name || "none chosen");
  element.classList.toggle("missing", device.missing);
}

const clockTexts = {
  measuring: "being measured",
  together: "keep time together",
  too_far: "too far apart: the delay drifts",
};

function show(s) {
  status = s;
  byId("state").textContent = s.skipping ? "skipping" : s.playing ? "playing" : "stopped";
  showDevice("input", s.input);
  showDevice("output", s.output);
  showBar("in-left", s.levels.input[0]);
  showBar("in-right", s.levels.input[1]);
  showBar("out-left", s.levels.output[0]);
  showBar("out-right", s.levels.output[1]);
  showBar("fill", s.delay_seconds > 0 ? s.fill_seconds / s.delay_seconds : 0);
  byId("delay").textContent = s.fill_seconds.toFixed(2) + " of " + s.delay_seconds + " s";
  byId("clock").textContent = s.clock.match === "followed"
    ? "the output follows the input, " + s.clock.drift_ppm.toFixed(1) + " ppm"
    : clockTexts[s.clock.match];
  byId("play").textContent = s.playing ? "Stop" : "Play";
  byId("play").classList.toggle("playing", s.playing);
  byId("skip").textContent = s.skipping ? "END SKIP" : "SKIP";
  byId("skip").classList.toggle("skipping", s.skipping);
}

function needToken() {
  byId("token-form").style.display = "block";
  byId("message").textContent = "This Lagorin needs its remote token.";
}

async function call(method, path) {
  const response = await fetch(path, { method: method, headers: headers(), cache: "no-store" });
  if (response.status === 401)
    needToken();
  const answer = await response.json();
  if (answer.status && typeof answer.status === "object")
    show(answer.status);
  return { ok: response.ok, answer: answer };
}

async function poll() {
  try {
    const result = await call("GET", "/api/status");
    if (result.ok)
      show(result.answer);
  } catch (error) {
    byId("state").textContent = "not answering";
  }
  setTimeout(poll, 250);
}

async function press(path) {
  try {
    const result = await call("POST", path);
    byId("message").textContent = result.ok ? "" : result.answer.error;
  } catch (error) {
    byId("message").textContent = "Lagorin did not answer.";
  }
}

byId("play").addEventListener("click", () => press(status && status.playing ? "/api/stop" : "/api/play"));
byId("skip").addEventListener("click", () => press(status && status.skipping ? "/api/skip/end" : "/api/skip/start"));
byId("token-form").addEventListener("submit", event => {
  event.preventDefault();
  sessionStorage.setItem("lagorin-token", byId("token").value);
  byId("token-form").style.display = "none";
  byId("message").textContent = "";
});
poll();
</script>
</body>
</html>
)page";

// Gives the same text at each call: nothing about devices, levels or the token is written into it
// here, so a server thread can answer with it without asking the GUI thread. What changes reaches
// the page as JSON. show() reads the keys that window_status() writes in app/remote_control.cpp,
// and clockTexts is looked up by the names from clock_match_name(), except "followed", which
// show() words itself with the drift. A key or name changed there has to change in the page too.
// The fill bar, for one, divides fill_seconds by delay_seconds: 0.5 of 2 seconds is drawn 25.0%
// wide.
const char* remote_panel_page()
{
    // The array is static, so the pointer stays good until the process ends and the caller must
    // not free it. The raw literal lets quotes and backslashes stand as they are, but it ends at
    // the first closing parenthesis followed by page and a double quote, so the page's own text
    // must not contain that sequence. Style and script have to stay inline: the
    // Content-Security-Policy sent with the page allows those and calls to the same server, and a
    // browser would block a script, font or image loaded from a file.
    return page;
}
