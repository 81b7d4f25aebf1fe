// The explorer page: board, controls, summary and move table in one HTML
// text with inline style and script; it fetches nothing but /api/position
// and the engine's lines from /api/analysis. The line shown lives in the
// page's URL, and only the answer to the latest request is ever drawn.
#include "explore/server.h"

// The whole page is one raw string literal, and the PAGE delimiter keeps the quotes and
// parentheses of the markup and script from ending it. In the script, state holds the line wanted,
// while shown holds the line whose answer is drawn. Each request takes a new number and aborts the
// previous fetch, and an answer whose number is no longer the latest is dropped. The engine pane
// opens an EventSource on /api/analysis for the drawn position and ignores events from any stream
// it has replaced. A board move with several promotions plays the queen.
const char ExplorerPage[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Zelmot explorer</title>
<style>
  body { font-family: sans-serif; margin: 16px; color: #222; background: #f7f7f4; }
  h1 { font-size: 20px; margin: 0 0 12px 0; }
  #layout { display: flex; gap: 24px; align-items: flex-start; flex-wrap: wrap; }
  #left { width: 400px; }
  #board { width: 400px; height: 400px; display: block; user-select: none; touch-action: none; }
  .light { fill: #eeeed2; } .dark { fill: #769656; }
  .last { fill: #f6f669; fill-opacity: 0.55; } .picked { fill: #4a90d9; fill-opacity: 0.5; }
  .piece { font-size: 0.82px; text-anchor: middle; dominant-baseline: central; cursor: grab;
           font-family: "DejaVu Sans", "Noto Sans Symbols2", sans-serif; }
  .white-piece { fill: #fff; stroke: #000; stroke-width: 0.025px; }
  .black-piece { fill: #000; stroke: #000; stroke-width: 0.01px; }
  .coord { font-size: 0.18px; fill: #555; }
  #controls { margin: 8px 0; display: flex; gap: 6px; flex-wrap: wrap; }
  #fenrow { display: flex; gap: 6px; margin: 0; }
  #fen { flex: 1; font-family: monospace; font-size: 12px; }
  #error { color: #b00; min-height: 1.2em; margin: 6px 0; }
  #right { min-width: 560px; }
  #line { font-family: monospace; margin: 4px 0 8px 0; min-height: 1.2em; }
  #total { margin-bottom: 4px; }
  #sources { color: #666; font-size: 12px; margin-bottom: 6px; }
  #legend { font-size: 12px; color: #444; margin-bottom: 8px; }
  .swatch { display: inline-block; width: 12px; height: 12px; border: 1px solid #888; vertical-align: middle; margin: 0 3px 0 8px; }
  .pct { color: #777; font-size: 11px; }
  table { border-collapse: collapse; }
  th, td { padding: 3px 8px; text-align: right; border-bottom: 1px solid #ddd; }
  th { background: #e8e8e2; }
  td.san { text-align: left; font-weight: bold; }
  a.move { color: #1a4d8f; text-decoration: none; } a.move:hover, a.move:focus { text-decoration: underline; }
  tbody tr { cursor: pointer; } tbody tr:hover, tbody tr:focus-within { background: #e4ecf7; }
  #board:focus { outline: 2px solid #4a90d9; }
  tr.nodata td { color: #999; }
  .bar { display: flex; width: 220px; height: 18px; border: 1px solid #888; font-size: 11px; }
  .bar div { overflow: hidden; text-align: center; line-height: 18px; }
  .bw { background: #fff; color: #000; } .bd { background: #aaa; color: #000; } .bb { background: #333; color: #fff; }
  #nodata { color: #444; margin: 8px 0; }
  #movelist a.move { display: inline-block; margin: 2px 10px 2px 0; font-weight: bold; }
  #engine { margin: 0 0 10px 0; padding: 6px 8px; background: #fff; border: 1px solid #ddd; min-height: 1.2em; }
  #engine label { font-weight: bold; margin-right: 10px; }
  #enginestate { color: #666; font-size: 12px; }
  .eline { font-family: monospace; margin-top: 3px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; max-width: 640px; }
  .escore { display: inline-block; width: 5em; font-weight: bold; } .edepth { color: #666; width: 3.5em; display: inline-block; }
</style>
</head>
<body>
<h1>Zelmot explorer</h1>
<div id="layout">
 <div id="left">
  <svg id="board" viewBox="-0.3 0 8.3 8.3" tabindex="0" role="img" aria-label="board"></svg>
  <div id="controls">
   <button id="reset" title="start position">Reset</button>
   <button id="back" title="back (left arrow)">&#9664; Back</button>
   <button id="forward" title="forward (right arrow)">Forward &#9654;</button>
   <button id="flip">Flip</button>
  </div>
  <form id="fenrow"><input id="fen" spellcheck="false" aria-label="FEN"><button id="setfen" type="submit">Set FEN</button></form>
  <div id="error"></div>
 </div>
 <div id="right">
  <div id="engine"><label><input type="checkbox" id="engineon"> Engine</label><span id="enginestate">off</span><div id="enginelines"></div></div>
  <div id="line"></div>
  <div id="total"></div>
  <div id="sources"></div>
  <div id="legend">Games after each move:<span class="swatch bw"></span>White wins<span class="swatch bd"></span>Draw<span class="swatch bb"></span>Black wins.
   Score: the points of the side to move, in percent.</div>
  <div id="nodata"></div>
  <div id="movelist"></div>
  <table id="moves">
   <thead><tr><th>Move</th><th>Games</th><th>White</th><th>Draw</th><th>Black</th><th>Results</th><th>Score</th><th>Book</th><th>Weight</th></tr></thead>
   <tbody></tbody>
  </table>
 </div>
</div>
<script>
"use strict";
const Glyphs = { k: "\u265A", q: "\u265B", r: "\u265C", b: "\u265D", n: "\u265E", p: "\u265F" };
const Svg = "http://www.w3.org/2000/svg";
// The line wanted (startFen, moves, cursor) and, in `shown`, the line of the
// answer on the page: requests answered late never replace a later one's.
const state = { startFen: "", moves: [], cursor: 0, flipped: false, answer: null, shown: null, picked: null,
                drag: null, request: 0, pending: null };

function squareName(file, rank) { return "abcdefgh"[file] + (rank + 1); }

function boardCell(file, rank) {
  return state.flipped ? { x: 7 - file, y: rank } : { x: file, y: 7 - rank };
}

function placement(fen) {
  const rows = fen.split(" ")[0].split("/");
  const pieces = {};
  rows.forEach((row, i) => {
    let file = 0;
    for (const c of row) {
      if (c >= "1" && c <= "8") file += Number(c);
      else { pieces[squareName(file, 7 - i)] = c; file++; }
    }
  });
  return pieces;
}

function element(tag, attrs, text) {
  const e = document.createElementNS(Svg, tag);
  for (const k in attrs) e.setAttribute(k, attrs[k]);
  if (text !== undefined) e.textContent = text;
  return e;
}

function drawBoard() {
  const svg = document.getElementById("board");
  svg.textContent = "";
  const pieces = state.answer ? placement(state.answer.fen) : {};
  const s = state.shown, last = s && s.cursor > 0 ? s.moves[s.cursor - 1] : "";
  svg.setAttribute("aria-label", state.answer ? "board: " + state.answer.fen : "board");
  for (let rank = 0; rank < 8; rank++) {
    for (let file = 0; file < 8; file++) {
      const name = squareName(file, rank), cell = boardCell(file, rank);
      svg.appendChild(element("rect", { x: cell.x, y: cell.y, width: 1, height: 1,
        class: (file + rank) % 2 ? "light" : "dark", "data-square": name }));
      if (last && (last.slice(0, 2) === name || last.slice(2, 4) === name))
        svg.appendChild(element("rect", { x: cell.x, y: cell.y, width: 1, height: 1, class: "last", "pointer-events": "none" }));
      if (state.picked === name)
        svg.appendChild(element("rect", { x: cell.x, y: cell.y, width: 1, height: 1, class: "picked", "pointer-events": "none" }));
      const p = pieces[name];
      if (p) {
        const white = p === p.toUpperCase();
        svg.appendChild(element("text", { x: cell.x + 0.5, y: cell.y + 0.53, "data-square": name,
          class: "piece " + (white ? "white-piece" : "black-piece") }, Glyphs[p.toLowerCase()]));
      }
    }
  }
  for (let i = 0; i < 8; i++) {
    const file = state.flipped ? 7 - i : i, rank = state.flipped ? i : 7 - i;
    svg.appendChild(element("text", { x: i + 0.5, y: 8.22, class: "coord", "text-anchor": "middle" }, "abcdefgh"[file]));
    svg.appendChild(element("text", { x: -0.18, y: i + 0.56, class: "coord", "text-anchor": "middle" }, String(rank + 1)));
  }
}

// ---------------------------------------------------------------- the line in the URL
// "?fen=...&moves=e2e4,e7e5&ply=1": the set-up, the whole line and, when it
// is not the line's end, the ply shown.
function lineQuery(line) {
  const parts = [];
  if (line.startFen) parts.push("fen=" + encodeURIComponent(line.startFen));
  if (line.moves.length) parts.push("moves=" + line.moves.join(","));
  if (line.cursor !== line.moves.length) parts.push("ply=" + line.cursor);
  return parts.join("&");
}

function lineUrl(line) {
  const query = lineQuery(line);
  return location.pathname + (query ? "?" + query : "");
}

function lineFromUrl() {
  const q = new URLSearchParams(location.search);
  const moves = (q.get("moves") || "").split(",").filter(m => m);
  const ply = q.has("ply") ? Number(q.get("ply")) : moves.length;
  const cursor = Number.isInteger(ply) && ply >= 0 && ply <= moves.length ? ply : moves.length;
  return { startFen: (q.get("fen") || "").trim(), moves: moves, cursor: cursor };
}

// The position of a line: its set-up and the moves up to its cursor.
function positionQuery(line) {
  const q = new URLSearchParams();
  if (line.startFen) q.set("fen", line.startFen);
  q.set("moves", line.moves.slice(0, line.cursor).join(","));
  return q.toString();
}

// The line after playing `uci` where the page stands: the rest of the line
// stays when it goes on with that move.
function lineAfter(base, uci) {
  const moves = base.moves[base.cursor] === uci ? base.moves.slice()
                                                 : base.moves.slice(0, base.cursor).concat([uci]);
  return { startFen: base.startFen, moves: moves, cursor: base.cursor + 1 };
}

// ---------------------------------------------------------------- summary and table
function percent(part, games) { return games ? 100 * part / games : 0; }
function percentText(part, games, digits) { return percent(part, games).toFixed(digits) + "%"; }

function resultBar(m, games) {
  const bar = document.createElement("div");
  bar.className = "bar";
  [["bw", m.white, "White"], ["bd", m.draws, "Draw"], ["bb", m.black, "Black"]].forEach(([cls, n, name]) => {
    const seg = document.createElement("div");
    seg.className = cls;
    seg.style.width = percent(n, games) + "%";
    const p = Math.round(percent(n, games));
    seg.textContent = p >= 12 ? p + "%" : "";
    seg.title = name + ": " + n + " (" + percentText(n, games, 1) + ")";
    bar.appendChild(seg);
  });
  return bar;
}

function cell(row, content, cls) {
  const td = document.createElement("td");
  if (cls) td.className = cls;
  for (const c of [].concat(content)) td.appendChild(c instanceof Node ? c : document.createTextNode(c));
  row.appendChild(td);
}

function countCell(row, n, games, cls) {
  cell(row, [String(n) + " ", htmlElement("span", "pct", percentText(n, games, 0))], cls);
}

// A move as a link to the line it leads to: Tab reaches it, Enter plays it,
// and it opens in a new tab as any link does.
function moveLink(m) {
  const a = htmlElement("a", "move", m.san);
  a.href = lineUrl(lineAfter(state.shown, m.uci));
  a.dataset.uci = m.uci;
  return a;
}

function plainClick(evt) { return !(evt.ctrlKey || evt.metaKey || evt.shiftKey || evt.altKey || evt.button); }

function drawTable() {
  const a = state.answer, body = document.querySelector("#moves tbody"), list = document.getElementById("movelist");
  const hadFocus = document.activeElement && document.activeElement.classList.contains("move");
  body.textContent = "";
  list.textContent = "";
  const anyData = a.moves.some(m => m.white !== null);
  const anyBook = a.moves.some(m => m.book || m.weight !== null);
  // Without any figure a table would be rows of dashes: the moves are listed instead.
  const asTable = anyData || anyBook;
  for (const m of a.moves) {
    const link = moveLink(m);
    link.addEventListener("click", evt => {
      evt.stopPropagation();   // the row's own click plays the move too
      if (!plainClick(evt)) return;
      evt.preventDefault();
      play(m.uci);
    });
    if (!asTable) { list.appendChild(link); continue; }
    const row = document.createElement("tr");
    row.dataset.uci = m.uci;
    const has = m.white !== null;
    const games = has ? m.white + m.draws + m.black : 0;
    if (has) row.dataset.counts = [m.white, m.draws, m.black].join(",");
    else row.className = "nodata";
    cell(row, link, "san");
    cell(row, has ? String(games) : "-", "games");
    if (has) {
      countCell(row, m.white, games, "white");
      countCell(row, m.draws, games, "draws");
      countCell(row, m.black, games, "black");
    } else {
      ["white", "draws", "black"].forEach(cls => cell(row, "-", cls));
    }
    cell(row, has ? resultBar(m, games) : "");
    cell(row, has && m.score !== null ? (100 * m.score).toFixed(1) + "%" : "-", "score");
    cell(row, m.book ? "\u2714" : "", "book");
    cell(row, m.weight === null ? "" : String(m.weight), "weight");
    row.addEventListener("click", () => play(m.uci));
    body.appendChild(row);
  }
  document.getElementById("moves").hidden = !asTable || a.moves.length === 0;
  document.getElementById("legend").hidden = !anyData;
  document.getElementById("nodata").textContent =
    a.moves.length === 0 ? "No legal moves: the game is over." :
    !anyData ? "No games in the database go on from this position." : "";
  if (!asTable && a.moves.length) document.getElementById("nodata").textContent += " Its legal moves:";
  // A move played from the keyboard leaves the keyboard among the moves.
  if (hadFocus) { const first = document.querySelector("a.move"); if (first) first.focus(); }
}

function totalText(t) {
  if (t === null) return "No games in the database reach this position.";
  const games = t.white + t.draws + t.black;
  const part = (name, n) => name + " " + n + " (" + percentText(n, games, 1) + ")";
  return (games === 1 ? "1 game" : games + " games") + ": " + part("White", t.white) + ", " +
         part("Draw", t.draws) + ", " + part("Black", t.black);
}

function drawSummary() {
  const a = state.answer, s = a.sources;
  document.getElementById("line").textContent = a.line || "(start of the line)";
  document.getElementById("total").textContent = totalText(a.total);
  document.getElementById("sources").textContent =
    (s.database ? "" : "No database (white.db, black.db) in the folder. ") +
    (s.book ? "" : "No engine book in the folder. ") + (s.polyglot ? "Polyglot weights shown." : "");
  document.getElementById("fen").value = a.fen;
}

// Shows the wanted line's position once its answer is in, and records it in
// the history ("push" a new entry, "replace" the current one, or "none" when
// the history brought it). Only the latest request draws; an earlier one
// still under way is abandoned.
async function fetchAndDraw(ticket, how) {
  if (state.pending) state.pending.abort();
  const pending = new AbortController();
  state.pending = pending;
  const want = { startFen: state.startFen, moves: state.moves.slice(), cursor: state.cursor };
  const query = positionQuery(want);
  const res = await fetch("/api/position?" + query, { signal: pending.signal });
  const answer = await res.json();
  if (ticket !== state.request) return;
  state.pending = null;
  if (!res.ok) throw new Error(answer.error || res.statusText);
  state.answer = answer;
  state.shown = want;
  state.picked = null;
  drawBoard(); drawTable(); drawSummary();
  const url = lineUrl(want);
  if (how === "push" && url !== location.pathname + location.search) history.pushState(null, "", url);
  else if (how !== "none") history.replaceState(null, "", url);
  engine.query = query;
  engine.fen = answer.fen;
  if (engine.source || document.getElementById("engineon").checked) startEngine();
  document.getElementById("error").textContent = "";
  document.body.dataset.ready = want.cursor + ":" + want.moves.length;
}

function show(how) {
  const ticket = ++state.request;
  // A request overtaken by a later one fails or answers for nobody: silently.
  return fetchAndDraw(ticket, how).catch(e => { if (ticket === state.request) throw e; });
}

// ---------------------------------------------------------------- engine pane
const engine = { source: null, lines: [], query: "", fen: "" };

function scoreText(score, whiteToMove) {
  const sign = whiteToMove ? 1 : -1;
  if (score.mate !== undefined) return (score.mate * sign > 0 ? "#" : "#-") + Math.abs(score.mate);
  const cp = score.cp * sign / 100;
  return (cp > 0 ? "+" : "") + cp.toFixed(2);
}

function sanLine(san, fen) {
  const parts = fen.split(" "), black = parts[1] === "b";
  let number = parseInt(parts[5] || "1", 10), text = black && san.length ? number + "... " : "";
  san.forEach((m, i) => {
    const white = (i % 2 === 0) !== black;
    if (white) text += number + ". ";
    text += m + " ";
    if (!white) number++;
  });
  return text.trim();
}

function htmlElement(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function drawEngine() {
  const box = document.getElementById("enginelines");
  box.textContent = "";
  const fen = engine.fen, whiteToMove = fen.split(" ")[1] !== "b";
  engine.lines.forEach(l => {
    if (!l) return;
    const row = htmlElement("div", "eline");
    row.appendChild(htmlElement("span", "escore", scoreText(l.score, whiteToMove)));
    row.appendChild(htmlElement("span", "edepth", "d" + l.depth));
    row.appendChild(htmlElement("span", "", sanLine(l.san, fen)));
    box.appendChild(row);
  });
  document.body.dataset.engineLines = engine.lines.filter(l => l).length;
}

function stopEngine(text) {
  if (engine.source) engine.source.close();
  engine.source = null;
  document.getElementById("enginestate").textContent = text;
}

// The analysis of the position on the page; events of a stream the page
// has already left are dropped.
function startEngine() {
  stopEngine("starting");
  engine.lines = [];
  drawEngine();
  if (!document.getElementById("engineon").checked) return stopEngine("off");
  const source = new EventSource("/api/analysis?" + engine.query + "&multipv=3");
  engine.source = source;
  source.onmessage = evt => {
    if (engine.source !== source) return;
    const line = JSON.parse(evt.data);
    engine.lines[line.multipv - 1] = line;
    document.getElementById("enginestate").textContent = "depth " + line.depth;
    drawEngine();
  };
  source.addEventListener("done", () => {
    if (engine.source !== source) return;
    const first = engine.lines.find(l => l);
    stopEngine("stopped (" + (first ? "depth " + first.depth : "no lines") + ")");
  });
  source.onerror = () => { if (engine.source === source) stopEngine("engine not available"); };
}

// ---------------------------------------------------------------- moving about
function report(e) { document.getElementById("error").textContent = String(e.message || e); }

function go(line, how) {
  state.startFen = line.startFen; state.moves = line.moves; state.cursor = line.cursor;
  return show(how);
}

// A move from the position on the page (the one the user sees, even while
// a later one is on its way).
function play(uci) {
  if (!state.shown) return;
  const s = state.shown;
  const sameLine = s.startFen === state.startFen && s.cursor <= state.moves.length &&
                   s.moves.slice(0, s.cursor).every((m, i) => state.moves[i] === m);
  const base = sameLine ? { startFen: s.startFen, moves: state.moves, cursor: s.cursor } : s;
  go(lineAfter(base, uci), "push").catch(report);
}

function stepTo(cursor) {
  if (cursor < 0 || cursor > state.moves.length || cursor === state.cursor) return;
  go({ startFen: state.startFen, moves: state.moves, cursor: cursor }, "push").catch(report);
}

function tryMove(from, to) {
  if (!state.answer) return false;
  const options = state.answer.moves.map(m => m.uci).filter(u => u.slice(0, 4) === from + to);
  if (!options.length) return false;
  play(options.find(u => u.length === 4 || u[4] === "q") || options[0]);
  return true;
}

function squareAt(evt) {
  const svg = document.getElementById("board"), pt = svg.createSVGPoint();
  pt.x = evt.clientX; pt.y = evt.clientY;
  const p = pt.matrixTransform(svg.getScreenCTM().inverse());
  const x = Math.floor(p.x), y = Math.floor(p.y);
  if (x < 0 || x > 7 || y < 0 || y > 7) return null;
  return state.flipped ? squareName(7 - x, y) : squareName(x, 7 - y);
}

function setUpBoardInput() {
  const svg = document.getElementById("board");
  svg.addEventListener("pointerdown", evt => {
    const sq = squareAt(evt);
    if (!sq) return;
    if (state.picked && state.picked !== sq && tryMove(state.picked, sq)) return;
    const piece = evt.target.classList.contains("piece") ? evt.target : null;
    state.drag = piece ? { from: sq, piece: piece, x: evt.clientX, y: evt.clientY } : null;
    if (piece) svg.setPointerCapture(evt.pointerId);
  });
  svg.addEventListener("pointermove", evt => {
    const d = state.drag;
    if (!d) return;
    const scale = 8.3 / svg.getBoundingClientRect().width;
    d.piece.setAttribute("transform", "translate(" + (evt.clientX - d.x) * scale + " " + (evt.clientY - d.y) * scale + ")");
  });
  svg.addEventListener("pointerup", evt => {
    const d = state.drag;
    state.drag = null;
    if (!d) return;
    const to = squareAt(evt);
    if (to && to !== d.from && tryMove(d.from, to)) return;
    state.picked = to === d.from ? d.from : null;
    drawBoard();
  });
}

// Fields the arrow keys move the caret in; everywhere else they walk the line.
function typingIn(el) {
  if (!el) return false;
  if (el.isContentEditable || el.tagName === "TEXTAREA" || el.tagName === "SELECT") return true;
  const notText = ["checkbox", "radio", "button", "submit", "reset", "image", "file", "color"];
  return el.tagName === "INPUT" && !notText.includes(el.type);
}

function setFen() {
  const old = { startFen: state.startFen, moves: state.moves, cursor: state.cursor };
  const fen = document.getElementById("fen").value.trim();
  go({ startFen: fen, moves: [], cursor: 0 }, "push").catch(e => {
    state.startFen = old.startFen; state.moves = old.moves; state.cursor = old.cursor;
    report(e);
  });
}

function setUp() {
  document.getElementById("reset").onclick = () => go({ startFen: "", moves: [], cursor: 0 }, "push").catch(report);
  document.getElementById("back").onclick = () => stepTo(state.cursor - 1);
  document.getElementById("forward").onclick = () => stepTo(state.cursor + 1);
  document.getElementById("engineon").onchange = startEngine;
  document.getElementById("flip").onclick = () => { state.flipped = !state.flipped; drawBoard(); };
  document.getElementById("fenrow").addEventListener("submit", evt => { evt.preventDefault(); setFen(); });
  document.addEventListener("keydown", evt => {
    if (typingIn(evt.target) || evt.altKey || evt.ctrlKey || evt.metaKey) return;
    const moves = { ArrowLeft: state.cursor - 1, ArrowRight: state.cursor + 1, Home: 0, End: state.moves.length };
    if (!(evt.key in moves)) return;
    evt.preventDefault();
    stepTo(moves[evt.key]);
  });
  // Back and Forward of the browser walk the line through its URLs.
  window.addEventListener("popstate", () => go(lineFromUrl(), "none").catch(report));
  setUpBoardInput();
  // A link that does not parse: its error, over the start position.
  go(lineFromUrl(), "replace").catch(e => go({ startFen: "", moves: [], cursor: 0 }, "replace").then(() => report(e)));
}

setUp();
</script>
</body>
</html>
)PAGE";
