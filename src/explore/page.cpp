// The explorer page: board, controls, summary and move table in one HTML
// text with inline style and script; it fetches nothing but /api/position
// and the engine's lines from /api/analysis.
#include "explore/server.h"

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
  #fenrow { display: flex; gap: 6px; }
  #fen { flex: 1; font-family: monospace; font-size: 12px; }
  #error { color: #b00; min-height: 1.2em; margin: 6px 0; }
  #right { min-width: 560px; }
  #line { font-family: monospace; margin: 4px 0 8px 0; min-height: 1.2em; }
  #total { font-family: monospace; margin-bottom: 4px; }
  #sources { color: #666; font-size: 12px; margin-bottom: 10px; }
  table { border-collapse: collapse; }
  th, td { padding: 3px 8px; text-align: right; border-bottom: 1px solid #ddd; }
  th { background: #e8e8e2; }
  td.san { text-align: left; font-weight: bold; }
  tbody tr { cursor: pointer; } tbody tr:hover { background: #e4ecf7; }
  tr.nodata td { color: #999; }
  .bar { display: flex; width: 220px; height: 18px; border: 1px solid #888; font-size: 11px; }
  .bar div { overflow: hidden; text-align: center; line-height: 18px; }
  .bw { background: #fff; color: #000; } .bd { background: #aaa; color: #000; } .bb { background: #333; color: #fff; }
  #nodata { color: #666; margin: 8px 0; }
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
  <svg id="board" viewBox="-0.3 0 8.3 8.3"></svg>
  <div id="controls">
   <button id="reset" title="start position">Reset</button>
   <button id="back" title="back (left arrow)">&#9664; Back</button>
   <button id="forward" title="forward (right arrow)">Forward &#9654;</button>
   <button id="flip">Flip</button>
  </div>
  <div id="fenrow"><input id="fen" spellcheck="false" aria-label="FEN"><button id="setfen">Set FEN</button></div>
  <div id="error"></div>
 </div>
 <div id="right">
  <div id="engine"><label><input type="checkbox" id="engineon"> Engine</label><span id="enginestate">off</span><div id="enginelines"></div></div>
  <div id="line"></div>
  <div id="total"></div>
  <div id="sources"></div>
  <table id="moves">
   <thead><tr><th>Move</th><th>Games</th><th>W / D / B</th><th>Results</th><th>Score</th><th>Book</th><th>Weight</th></tr></thead>
   <tbody></tbody>
  </table>
  <div id="nodata"></div>
 </div>
</div>
<script>
"use strict";
const Glyphs = { k: "\u265A", q: "\u265B", r: "\u265C", b: "\u265D", n: "\u265E", p: "\u265F" };
const Svg = "http://www.w3.org/2000/svg";
const state = { startFen: "", moves: [], cursor: 0, flipped: false, answer: null, picked: null, drag: null };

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
  const last = state.cursor > 0 ? state.moves[state.cursor - 1] : "";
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

function percent(part, games) { return games ? Math.round(100 * part / games) : 0; }

function resultBar(m, games) {
  const bar = document.createElement("div");
  bar.className = "bar";
  [["bw", m.white], ["bd", m.draws], ["bb", m.black]].forEach(([cls, n]) => {
    const seg = document.createElement("div");
    seg.className = cls;
    seg.style.width = (games ? 100 * n / games : 0) + "%";
    const p = percent(n, games);
    seg.textContent = p >= 12 ? p + "%" : "";
    seg.title = n + " (" + p + "%)";
    bar.appendChild(seg);
  });
  return bar;
}

function cell(row, text, cls) {
  const td = document.createElement("td");
  if (cls) td.className = cls;
  if (text instanceof Node) td.appendChild(text); else td.textContent = text;
  row.appendChild(td);
}

function drawTable() {
  const a = state.answer, body = document.querySelector("#moves tbody");
  body.textContent = "";
  for (const m of a.moves) {
    const row = document.createElement("tr");
    row.dataset.uci = m.uci;
    const has = m.white !== null;
    const games = has ? m.white + m.draws + m.black : 0;
    if (!has) row.className = "nodata";
    cell(row, m.san, "san");
    cell(row, has ? String(games) : "-", "games");
    cell(row, has ? m.white + " / " + m.draws + " / " + m.black : "-", "counts");
    cell(row, has ? resultBar(m, games) : "");
    cell(row, has && m.score !== null ? (100 * m.score).toFixed(1) + "%" : "-", "score");
    cell(row, m.book ? "\u2714" : "", "book");
    cell(row, m.weight === null ? "" : String(m.weight), "weight");
    row.addEventListener("click", () => play(m.uci));
    body.appendChild(row);
  }
  const anyData = a.moves.some(m => m.white !== null);
  document.getElementById("nodata").textContent =
    a.moves.length === 0 ? "No legal moves: the game is over." :
    !anyData && a.total === null ? "No games in the database reach this position or any move from it." :
    !anyData ? "No game in the database went on from this position." : "";
}

function totalText(t) {
  if (t === null) return "record not found.";
  const games = t.white + t.black + t.draws;
  return "w: " + t.white + ", b: " + t.black + ", d: " + t.draws + ", score: " + ((t.white + t.draws / 2) / games).toFixed(6);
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

async function show() {
  const query = new URLSearchParams();
  if (state.startFen) query.set("fen", state.startFen);
  query.set("moves", state.moves.slice(0, state.cursor).join(","));
  const res = await fetch("/api/position?" + query.toString());
  const answer = await res.json();
  if (!res.ok) throw new Error(answer.error || res.statusText);
  state.answer = answer;
  state.picked = null;
  drawBoard(); drawTable(); drawSummary();
  engine.query = query.toString();
  if (engine.source || document.getElementById("engineon").checked) startEngine();
  document.getElementById("error").textContent = "";
  document.body.dataset.ready = state.cursor + ":" + state.moves.length;
}

// ---------------------------------------------------------------- engine pane
const engine = { source: null, lines: [], query: "" };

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
  const fen = state.answer ? state.answer.fen : "", whiteToMove = fen.split(" ")[1] !== "b";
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

function startEngine() {
  stopEngine("starting");
  engine.lines = [];
  drawEngine();
  if (!document.getElementById("engineon").checked) return stopEngine("off");
  const source = new EventSource("/api/analysis?" + engine.query + "&multipv=3");
  engine.source = source;
  source.onmessage = evt => {
    const line = JSON.parse(evt.data);
    engine.lines[line.multipv - 1] = line;
    document.getElementById("enginestate").textContent = "depth " + line.depth;
    drawEngine();
  };
  source.addEventListener("done", () => stopEngine("stopped (" + (engine.lines.length ? "depth " + engine.lines[0].depth : "no lines") + ")"));
  source.onerror = () => { if (engine.source === source) stopEngine("engine not available"); };
}

function report(e) { document.getElementById("error").textContent = String(e.message || e); }

function play(uci) {
  if (state.moves[state.cursor] !== uci) state.moves = state.moves.slice(0, state.cursor).concat([uci]);
  state.cursor++;
  show().catch(report);
}

function step(delta) {
  const next = state.cursor + delta;
  if (next < 0 || next > state.moves.length) return;
  state.cursor = next;
  show().catch(report);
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

function setUp() {
  document.getElementById("reset").onclick = () => { state.startFen = ""; state.moves = []; state.cursor = 0; show().catch(report); };
  document.getElementById("back").onclick = () => step(-1);
  document.getElementById("forward").onclick = () => step(1);
  document.getElementById("engineon").onchange = startEngine;
  document.getElementById("flip").onclick = () => { state.flipped = !state.flipped; drawBoard(); };
  document.getElementById("setfen").onclick = () => {
    const old = { startFen: state.startFen, moves: state.moves, cursor: state.cursor };
    state.startFen = document.getElementById("fen").value.trim(); state.moves = []; state.cursor = 0;
    show().catch(e => { Object.assign(state, old); report(e); });
  };
  document.addEventListener("keydown", evt => {
    if (evt.target.tagName === "INPUT") return;
    if (evt.key === "ArrowLeft") step(-1);
    if (evt.key === "ArrowRight") step(1);
  });
  setUpBoardInput();
  show().catch(report);
}

setUp();
</script>
</body>
</html>
)PAGE";
