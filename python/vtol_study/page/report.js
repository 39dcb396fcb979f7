"use strict";
// The page's sections, for whoever inspects the page: each one's kind, its
// plots' elements, and what it shows.
window.vtolReport = { sections: [], ready: false };
(function () {
const OUTCOMES = ["transition", "speed_limit", "step_limit", "diverged", "reversed"];
const COLOURS = { transition: "#1f77b4", speed_limit: "#ff7f0e", step_limit: "#9467bd",
                  diverged: "#d62728", reversed: "#8c564b" };
const CONFIG = { responsive: true, displaylogo: false };
function el(tag, attrs, text) {
  const e = document.createElement(tag);
  for (const k in attrs || {}) e.setAttribute(k, attrs[k]);
  if (text !== undefined) e.textContent = text;
  return e;
}
function plotDiv(parent, id, height) {
  const d = el("div", { id: id, class: "plot" });
  d.style.height = (height || 420) + "px";
  parent.appendChild(d);
  return d;
}
function fmt(v) {
  if (v === null || v === undefined) return "";
  if (typeof v !== "number") return String(v);
  return Number.isInteger(v) ? String(v) : String(Number(v.toPrecision(6)));
}
function label(name, units) {
  const u = units && units[name];
  return u ? name + " (" + u + ")" : name;
}
// A value of name followed by its unit.
function measure(v, name, units) {
  const u = units && units[name];
  return fmt(v) + (u && v !== null && v !== undefined ? " " + u : "");
}
// Plotly's toolbar is a row at the top of the plot's element: the title hangs
// from under that row, and the top margin holds both, a line for each line of
// the title, and extra for what a plot sets above its area (parcoords' labels).
// Plotly sets a title of several lines higher than its anchor says, by about
// 18 pixels for each line past the first (measured in Chromium with plotly.js
// 2.6.3): the title is set lower by as much.
const TOOLBAR = 36;
function titled(d, layout, text, extra) {
  const lines = text.split("<br>").length;
  const height = parseFloat(d.style.height);
  layout.title = { text: text, yref: "container", yanchor: "top",
                   y: 1 - (TOOLBAR + 18 * (lines - 1)) / height };
  layout.margin = Object.assign({}, layout.margin || {},
                                { t: TOOLBAR + 26 * lines + 8 + (extra || 0) });
  return layout;
}
function counts(parent, id, c, rows) {
  const names = OUTCOMES.filter(o => o in c);
  const d = plotDiv(parent, id, 280);
  Plotly.newPlot(d, [{ type: "bar", x: names, y: names.map(o => c[o]),
    marker: { color: names.map(o => COLOURS[o]) }, text: names.map(o => String(c[o])),
    textposition: "auto", hovertemplate: "%{x}: %{y} designs<extra></extra>" }],
    titled(d, { margin: { b: 40 }, yaxis: { title: "designs" } },
           "Outcomes of the " + rows.toLocaleString("en") + " designs"), CONFIG);
  return d;
}

function grid(body, s, n) {
  const keys = s.keys, values = s.values, shape = s.shape, units = s.units;
  const varied = keys.map((k, i) => i).filter(i => shape[i] > 1);
  const stride = shape.map((_, i) => shape.slice(i + 1).reduce((a, b) => a * b, 1));
  const controls = el("div", { class: "controls" });
  body.appendChild(controls);
  const fixed = keys.map(() => 0);
  let pair = varied.length > 1 ? [varied[0], varied[1]] : [varied[0]];
  const maps = el("div", { class: "row" });
  body.appendChild(maps);
  const e = el("div"), t = el("div");
  maps.appendChild(e); maps.appendChild(t);
  const ed = plotDiv(e, "grid-energy-" + n, 480), td = plotDiv(t, "grid-time-" + n, 480);
  if (varied.length > 1) {
    const select = el("select", { id: "grid-pair-" + n });
    for (let a = 0; a < varied.length; a++)
      for (let b = a + 1; b < varied.length; b++) {
        const o = el("option", { value: varied[a] + "," + varied[b] },
                     keys[varied[a]] + " × " + keys[varied[b]]);
        select.appendChild(o);
      }
    const l = el("label", {}, "Maps over ");
    l.appendChild(select);
    controls.appendChild(l);
    select.addEventListener("change", () => { pair = select.value.split(",").map(Number); draw(); });
  }
  const sliders = el("div", { class: "controls" });
  body.appendChild(sliders);
  function drawSliders() {
    sliders.textContent = "";
    keys.forEach((k, i) => {
      if (pair.includes(i) || shape[i] < 2) return;
      const l = el("label", {}, k + " = ");
      const v = el("span", { id: "grid-slider-value-" + n + "-" + k },
                   measure(values[i][fixed[i]], k, units));
      const r = el("input", { type: "range", min: 0, max: shape[i] - 1, value: fixed[i],
                              id: "grid-slider-" + n + "-" + k });
      r.addEventListener("input", () => { fixed[i] = Number(r.value);
        v.textContent = measure(values[i][fixed[i]], k, units); drawMaps(); });
      l.appendChild(v); l.appendChild(r);
      sliders.appendChild(l);
    });
  }
  function slice(z) {
    const idx = fixed.slice();
    const [a, b] = pair;
    if (b === undefined) return values[a].map((_, i) => { idx[a] = i;
      return z[idx.reduce((s2, v, j) => s2 + v * stride[j], 0)]; });
    const rows = [];
    for (let j = 0; j < shape[b]; j++) {
      const row = [];
      for (let i = 0; i < shape[a]; i++) {
        idx[a] = i; idx[b] = j;
        row.push(z[idx.reduce((s2, v, k) => s2 + v * stride[k], 0)]);
      }
      rows.push(row);
    }
    return rows;
  }
  function drawMaps() {
    const [a, b] = pair;
    const held = keys.filter((k, i) => !pair.includes(i) && shape[i] > 1)
      .map(k => k + " = " + measure(values[keys.indexOf(k)][fixed[keys.indexOf(k)]], k, units))
      .join(", ");
    const sub = held ? "<br><sub>" + held + "</sub>" : "";
    [[ed, s.energy, "Rotor energy at the transition (J)"],
     [td, s.time, "Transition time (s)"]].forEach(([d, z, title]) => {
      if (b === undefined) {
        Plotly.react(d, [{ type: "scatter", mode: "lines+markers", x: values[a], y: slice(z),
          hovertemplate: label(keys[a], units) + " = %{x}<br>%{y}<extra></extra>" }],
          titled(d, { xaxis: { title: label(keys[a], units) } }, title + sub), CONFIG);
      } else {
        Plotly.react(d, [{ type: "heatmap", x: values[a], y: values[b], z: slice(z),
          colorscale: "Viridis", hoverongaps: false,
          hovertemplate: label(keys[a], units) + " = %{x}<br>" + label(keys[b], units) +
            " = %{y}<br>%{z}<extra></extra>" }],
          titled(d, { xaxis: { title: label(keys[a], units) },
                   yaxis: { title: label(keys[b], units) }, plot_bgcolor: "#dddddd" },
                 title + sub), CONFIG);
      }
    });
  }
  function draw() { drawSliders(); drawMaps(); }
  draw();
  const c = counts(body, "counts-" + n, s.counts, s.rows);
  body.appendChild(el("p", { id: "grid-caption-" + n }, varied.length > 1 ?
    "Grey cells: designs without a transition." :
    "Gaps in the lines: designs without a transition."));
  return { kind: "grid", plots: [ed.id, td.id, c.id], shape: shape };
}

function sample(body, s, n) {
  const cols = s.columns, keys = s.keys, rows = s.kept, units = s.units;
  const results = Object.keys(cols).filter(k => !keys.includes(k));
  const shown = keys.concat(s.main);
  // Designs with a value on every axis: the others have no transition.
  const lines = [];
  for (let i = 0; i < rows; i++)
    if (shown.every(k => cols[k][i] !== null)) lines.push(i);
  const pc = plotDiv(body, "parcoords-" + n, 480);
  Plotly.newPlot(pc, [{ type: "parcoords",
    line: { color: lines.map(i => cols["transition_energy"] ? cols["transition_energy"][i] : 0),
            colorscale: "Viridis", showscale: true,
            colorbar: { title: "energy (J)" } },
    dimensions: shown.map(k => ({ label: label(k, units), values: lines.map(i => cols[k][i]) })) }],
    titled(pc, { margin: { l: 80, r: 120 } },
           "Parallel coordinates: drag along an axis to filter the table below", 40), CONFIG);
  if (lines.length < rows)
    body.appendChild(el("p", {}, (rows - lines.length).toLocaleString("en") +
      " designs without a transition have no value on the transition's axes and are left out of the parallel coordinates; the table keeps them."));
  // The optimum's constraints, where an optimum is drawn over this sample:
  // the names of those each design breaks.
  const broken = [];
  for (let i = 0; i < rows; i++)
    broken.push(s.constraints.filter(c => c.breaks[i]).map(c => c.constraint));
  // The table of the best designs among those the brushes pass.
  const controls = el("div", { class: "controls" });
  const by = el("select", { id: "table-column-" + n });
  results.forEach(k => by.appendChild(el("option", { value: k }, label(k, units))));
  by.value = results.includes("transition_energy") ? "transition_energy" : results[0];
  const order = el("select", { id: "table-order-" + n });
  order.appendChild(el("option", { value: "asc" }, "smallest first"));
  order.appendChild(el("option", { value: "desc" }, "largest first"));
  const l1 = el("label", {}, "Best designs by "); l1.appendChild(by);
  const l2 = el("label", {}, ""); l2.appendChild(order);
  controls.appendChild(l1); controls.appendChild(l2);
  const feasible = el("input", { type: "checkbox", id: "table-feasible-" + n });
  if (s.constraints.length) {
    const l3 = el("label", {}, "");
    l3.appendChild(feasible);
    l3.appendChild(document.createTextNode(" only those that meet the optimum's constraints"));
    controls.appendChild(l3);
    feasible.addEventListener("change", () => drawTable());
  }
  const passing = el("span", { id: "table-count-" + n });
  controls.appendChild(passing);
  body.appendChild(controls);
  if (s.constraints.length) {
    const breaking = broken.filter(b => b.length).length;
    body.appendChild(el("p", { id: "table-constraints-" + n }, breaking.toLocaleString("en") +
      " of the " + rows.toLocaleString("en") + " designs shown break one of the optimum's " +
      "constraints (" + s.constraints.map(c => c.constraint).join(", ") +
      "): the table names it in its column \"breaks\"."));
  }
  const table = el("table", { id: "table-" + n });
  const scroll = el("div", { class: "scroll" });
  scroll.appendChild(table);
  body.appendChild(scroll);
  function selected() {
    const dims = pc.data[0].dimensions;
    const ranges = dims.map((d, j) => [shown[j], d.constraintrange]).filter(r => r[1]);
    const inRange = (v, r) => {
      const list = Array.isArray(r[0]) ? r : [r];
      return v !== null && list.some(x => v >= x[0] && v <= x[1]);
    };
    const out = [];
    for (let i = 0; i < rows; i++)
      if (ranges.every(([k, r]) => inRange(cols[k][i], r)) &&
          !(feasible.checked && broken[i].length)) out.push(i);
    return out;
  }
  function drawTable() {
    const pass = selected();
    const k = by.value, sign = order.value === "asc" ? 1 : -1;
    const ranked = pass.filter(i => cols[k][i] !== null)
      .sort((i, j) => sign * (cols[k][i] - cols[k][j]) || i - j).slice(0, s.tableRows);
    passing.textContent = pass.length.toLocaleString("en") + " of the " +
      rows.toLocaleString("en") + " designs shown pass the brushes" +
      (feasible.checked ? " and meet the optimum's constraints" : "");
    passing.dataset.count = String(pass.length);
    table.textContent = "";
    // The column ranked by comes first after the keys, in sight.
    const shownColumns = keys.concat([k], results.filter(c => c !== k));
    const head = el("tr");
    ["outcome"].concat(s.constraints.length ? ["breaks"] : [], shownColumns.map(c => label(c, units)))
      .forEach(c => head.appendChild(el("th", {}, c)));
    table.appendChild(head);
    ranked.forEach(i => {
      const tr = el("tr");
      tr.appendChild(el("td", { class: "text" }, s.outcome[i]));
      if (s.constraints.length)
        tr.appendChild(el("td", { class: "text breaks" }, broken[i].join(", ")));
      shownColumns.forEach(c => tr.appendChild(el("td", {}, fmt(cols[c][i]))));
      table.appendChild(tr);
    });
  }
  by.addEventListener("change", drawTable);
  order.addEventListener("change", drawTable);
  pc.on("plotly_restyle", drawTable);
  drawTable();
  // The scatter matrix, one trace per outcome so that the legend names them.
  const dims = keys.concat(s.main.slice(0, 3));
  const sp = plotDiv(body, "splom-" + n, Math.max(500, 120 * dims.length));
  const traces = OUTCOMES.filter(o => s.outcome.includes(o)).map(o => {
    const idx = [];
    for (let i = 0; i < rows; i++) if (s.outcome[i] === o) idx.push(i);
    return { type: "splom", name: o, showupperhalf: false, diagonal: { visible: false },
      marker: { color: COLOURS[o], size: 3, opacity: 0.6 },
      dimensions: dims.map(k => ({ label: label(k, units), values: idx.map(i => cols[k][i]) })) };
  });
  Plotly.newPlot(sp, traces, titled(sp, { dragmode: "select", hovermode: "closest",
    margin: { l: 80, b: 80 }, font: { size: 10 } }, "Scatter matrix, coloured by outcome"),
    CONFIG);
  const c = counts(body, "counts-" + n, s.counts, s.rows);
  return { kind: "sample", plots: [pc.id, sp.id, c.id], table: table.id,
           tableCount: passing.id, lines: lines.length, shown: shown };
}

function series(body, s, n) {
  const c = s.columns, t = c.t;
  const panels = [
    ["Speed and angle of attack", [["v", "speed v (m/s)", "#1f77b4", "y"],
                                   ["alpha", "angle of attack (deg)", "#d62728", "y2"]]],
    ["Forces (N)", [["lift", "wing lift", "#2ca02c"], ["thrust", "rotor thrust", "#ff7f0e"],
                    ["drag", "drag", "#9467bd"]]],
    ["Power (W)", [["power", "rotor power", "#e377c2"],
                   ["propulsor_power", "propulsor power", "#7f7f7f"]]],
    ["Energy and distance", [["w", "rotor energy w (J)", "#8c564b", "y"],
                             ["propulsor_energy", "propulsor energy (J)", "#bcbd22", "y"],
                             ["x", "distance x (m)", "#17becf", "y2"]]],
  ];
  const ids = [];
  panels.forEach(([title, all], p) => {
    // A series of an earlier version has no propulsor's columns.
    const lines = all.filter(l => c[l[0]]), y2 = lines.find(l => l[3] === "y2");
    const d = plotDiv(body, "series-" + n + "-" + p, 320);
    ids.push(d.id);
    // The legend goes under the plot, clear of the title and the toolbar.
    const layout = titled(d, { hovermode: "x unified", xaxis: { title: "t (s)" },
      margin: { b: 45 }, legend: { orientation: "h", y: -0.25, x: 1, xanchor: "right" } },
      title);
    layout.margin.b = 80;
    if (y2) {
      layout.yaxis = { title: lines.length > 2 ? "energy (J)" : lines[0][1] };
      layout.yaxis2 = { title: y2[1], overlaying: "y", side: "right", showgrid: false,
                        zeroline: false };
    }
    Plotly.newPlot(d, lines.map(([k, name, colour, axis]) => ({ type: "scatter", mode: "lines",
      x: t, y: c[k], name: name, yaxis: axis || "y", line: { color: colour, width: 2 } })),
      layout, CONFIG);
  });
  return { kind: "series", plots: ids };
}

function sensitivity(body, s, n) {
  const ids = [];
  const units = s.units;
  // A variance is in the square of its column's unit.
  const squared = u => u ? (/[ /]/.test(u) ? "(" + u + ")^2" : u + "^2") : "";
  Object.keys(s.tables).forEach((column, p) => {
    const r = s.tables[column];
    const d = plotDiv(body, "sensitivity-" + n + "-" + p, 360);
    ids.push(d.id);
    const bar = (name, colour, v, lo, hi) => {
      const b = { type: "bar", name: name, x: r.key, y: r[v], marker: { color: colour } };
      if (r.intervals)
        b.error_y = { type: "data", symmetric: false, array: r[v].map((y, i) => r[hi][i] - y),
                      arrayminus: r[v].map((y, i) => y - r[lo][i]) };
      return b;
    };
    const u = units[column];
    const moments = r.mean !== undefined && r.variance !== undefined ?
      "<br><sub>mean " + fmt(r.mean) + (u ? " " + u : "") + ", variance " + fmt(r.variance) +
      (u ? " " + squared(u) : "") + "</sub>" : "";
    Plotly.newPlot(d, [bar("S1, first order", "#1f77b4", "S1", "S1_low", "S1_high"),
                       bar("ST, total", "#ff7f0e", "ST", "ST_low", "ST_high")],
      titled(d, { barmode: "group", yaxis: { title: "index" } }, "Sobol' indices of " + column +
          (r.intervals ? ", with their 95 % intervals" : "") + moments), CONFIG);
  });
  return { kind: "sensitivity", plots: ids };
}

function optimum(body, s, n) {
  const keys = Object.keys(s.point), units = s.units;
  const t = el("table", { id: "optimum-table-" + n });
  const row = (a, b) => { const tr = el("tr"); tr.appendChild(el("th", {}, a));
    tr.appendChild(el("td", {}, b)); t.appendChild(tr); };
  row("objective", s.sense + " " + s.column);
  if (s.value !== null && s.value !== undefined) row(s.column, measure(s.value, s.column, units));
  keys.forEach(k => row(k, measure(s.point[k], k, units)));
  (s.constraints || []).forEach(c => row(String(c.constraint || c.column || "constraint"),
    ["value", "margin", "active"].filter(k => k in c).map(k => k + " " +
      (k === "active" ? fmt(c[k]) : measure(c[k], c.column, units))).join(", ")));
  if (s.designs !== null && s.designs !== undefined) row("designs run", fmt(s.designs));
  body.appendChild(t);
  const ids = [];
  const land = s.landscape;
  if (land) {
    const d = plotDiv(body, "optimum-" + n, 520);
    ids.push(d.id);
    const k = land.keys;
    const traces = [];
    // Each design's place and value, flat, with whether it breaks a constraint.
    let px, py, pz, pb;
    if (land.x) {
      px = land.x[0]; py = k.length === 2 ? land.x[1] : land.z; pz = land.z; pb = land.broken;
    } else if (k.length === 2) {
      px = []; py = []; pz = []; pb = [];
      land.axes[0].forEach((x, i) => land.axes[1].forEach((y, j) => {
        px.push(x); py.push(y); pz.push(land.z[i][j]); pb.push(land.broken[i][j]); }));
    } else {
      px = land.axes[0]; py = land.z; pz = land.z; pb = land.broken;
    }
    const pick = f => px.map((_, i) => i).filter(f);
    const good = pick(i => !pb[i] && pz[i] !== null);
    const breaks = pick(i => pb[i]);
    const none = pick(i => !pb[i] && pz[i] === null);
    const colourTitle = label(s.column, units);
    if (land.x && k.length === 2) {
      traces.push({ type: "scattergl", mode: "markers", x: good.map(i => px[i]),
        y: good.map(i => py[i]), name: "designs",
        marker: { color: good.map(i => pz[i]), colorscale: "Viridis", showscale: true, size: 5,
                  colorbar: { title: colourTitle } } });
    } else if (land.x) {
      traces.push({ type: "scattergl", mode: "markers", x: good.map(i => px[i]),
        y: good.map(i => py[i]), name: "designs" });
    } else if (k.length === 2) {
      traces.push({ type: "contour", x: land.axes[0], y: land.axes[1],
        z: land.axes[1].map((_, j) => land.axes[0].map((_, i) => land.z[i][j])),
        colorscale: "Viridis", colorbar: { title: colourTitle }, name: s.column });
    } else {
      traces.push({ type: "scatter", mode: "lines", x: land.axes[0], y: land.z, name: s.column });
    }
    // Designs with no colour of their own are drawn apart from the colour
    // scale: light grey, a cross where a constraint is broken.
    if (k.length === 2) {
      if (breaks.length)
        traces.push({ type: "scattergl", mode: "markers", name: "breaks a constraint",
          x: breaks.map(i => px[i]), y: breaks.map(i => py[i]),
          marker: { symbol: "x", size: 6, color: "#b8b8b8" } });
      if (none.length)
        traces.push({ type: "scattergl", mode: "markers", name: "no value of " + s.column,
          x: none.map(i => px[i]), y: none.map(i => py[i]),
          marker: { symbol: "circle-open", size: 6, color: "#b8b8b8" } });
    }
    const oy = k.length === 2 ? s.point[k[1]] : s.value;
    traces.push({ type: "scatter", mode: "markers", name: "optimum", x: [s.point[k[0]]], y: [oy],
      marker: { symbol: "star", size: 18, color: "#d62728", line: { color: "white", width: 1.5 } } });
    Plotly.newPlot(d, traces, titled(d, { xaxis: { title: label(k[0], units) },
      yaxis: { title: label(k.length === 2 ? k[1] : s.column, units) },
      legend: { orientation: "h", y: -0.18 } }, "The optimum over " + (land.source ?
      "the designs of " + land.source : "a landscape sampled for this page")), CONFIG);
    const said = [];
    if (k.length === 2) {
      if (breaks.length) said.push("grey crosses: " + breaks.length.toLocaleString("en") +
        " designs that break a constraint");
      if (none.length) said.push("grey circles: " + none.length.toLocaleString("en") +
        " designs with no value of " + s.column + " (no transition)");
    } else if (breaks.length || none.length) {
      said.push((land.x ? "not drawn: " : "gaps in the line: ") +
        (breaks.length + none.length).toLocaleString("en") +
        " designs that break a constraint or have no value of " + s.column);
    }
    if (said.length) {
      const text = said.join("; ") + ".";
      body.appendChild(el("p", { id: "optimum-caption-" + n },
                          text[0].toUpperCase() + text.slice(1)));
    }
  }
  // A robust optimum: each constrained column over the conditions, the limits dashed.
  Object.keys(s.distributions || {}).forEach((c, j) => {
    const d = plotDiv(body, "optimum-distribution-" + n + "-" + j, 360);
    ids.push(d.id);
    const all = s.distributions[c], v = all.filter(x => x !== null);
    const lines = (s.constraints || []).filter(k => k.column === c).map(k => ({ type: "line",
      xref: "x", yref: "paper", x0: k.limit, x1: k.limit, y0: 0, y1: 1,
      line: { color: "#d62728", dash: "dash" } }));
    Plotly.newPlot(d, [{ type: "histogram", x: v, name: c }], titled(d, { shapes: lines,
      xaxis: { title: label(c, units) }, yaxis: { title: "conditions" } }, "The optimum's " + c +
      " in its " + all.length + " conditions" + (v.length < all.length ? ", " +
      (all.length - v.length) + " without a value" : "")), CONFIG);
  });
  return { kind: "optimum", plots: ids };
}

// A front's points as a line over the designs of a sample of its keys, when
// the page has one. Its CSV does not name the two objectives: the page starts
// from its reader's guess, and the menus choose any two columns.
function front(body, s, n) {
  const names = Object.keys(s.columns), units = s.units;
  const pick = (id, chosen) => {
    const select = el("select", { id: id });
    names.forEach(c => { const o = el("option", { value: c }, c); if (c === chosen) o.selected = true;
                         select.appendChild(o); });
    return select;
  };
  const controls = el("p");
  const xs = pick("front-x-" + n, s.a), ys = pick("front-y-" + n, s.b);
  controls.appendChild(document.createTextNode("across "));
  controls.appendChild(xs);
  controls.appendChild(document.createTextNode(" up "));
  controls.appendChild(ys);
  body.appendChild(controls);
  const d = plotDiv(body, "front-" + n, 520);
  let cloud = null;
  if (s.cloud !== null && s.cloud !== undefined) {
    const node = document.getElementById("data-" + s.cloud);
    const sample = JSON.parse(node.textContent);
    const kept = sample.outcome.map((o, i) => i).filter(i => sample.outcome[i] === "transition");
    cloud = { source: sample.source, columns: sample.columns, kept: kept };
  }
  function drawFront() {
    const x = xs.value, y = ys.value;
    const traces = [];
    if (cloud && x in cloud.columns && y in cloud.columns) {
      const shown = cloud.kept.filter(i => cloud.columns[x][i] !== null && cloud.columns[y][i] !== null);
      traces.push({ type: "scattergl", mode: "markers", name: "sampled designs with a transition",
        x: shown.map(i => cloud.columns[x][i]), y: shown.map(i => cloud.columns[y][i]),
        marker: { size: 4, color: "#b8b8b8" } });
    }
    traces.push({ type: "scatter", mode: "lines+markers", name: "front", x: s.columns[x],
      y: s.columns[y], text: s.points.map(p => "point " + p),
      hovertemplate: "%{text}: %{x}, %{y}<extra></extra>",
      marker: { size: 9, color: "#d62728" }, line: { color: "#d62728" } });
    Plotly.react(d, traces, titled(d, { xaxis: { title: label(x, units) },
      yaxis: { title: label(y, units) }, legend: { orientation: "h", y: -0.18 } },
      "The front of " + x + " against " + y + (cloud ? "<br>over the designs of " + cloud.source : "")),
      CONFIG);
  }
  xs.addEventListener("change", drawFront);
  ys.addEventListener("change", drawFront);
  drawFront();
  return { kind: "front", plots: [d.id], x: xs.id, y: ys.id };
}

const makers = { grid: grid, sample: sample, series: series, sensitivity: sensitivity,
                 optimum: optimum, front: front };
function draw() {
  document.querySelectorAll("script[type='application/json'][id^='data-']").forEach(node => {
    const n = node.id.slice(5);
    const s = JSON.parse(node.textContent);
    const made = makers[s.kind](document.getElementById("body-" + n), s, n);
    made.section = "section-" + n;
    window.vtolReport.sections.push(made);
  });
  window.vtolReport.ready = true;
}
// plotly.js is in the page gzip-compressed: unpacked here, it runs as an
// inline script, so that nothing is fetched, not even from the page itself.
function unpackPlotly() {
  const packed = atob(document.getElementById("plotly-gzip").textContent);
  const bytes = new Uint8Array(packed.length);
  for (let i = 0; i < packed.length; i++) bytes[i] = packed.charCodeAt(i);
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
  return new Response(stream).text().then(code => {
    const script = document.createElement("script");
    script.textContent = code;
    document.head.appendChild(script);
  });
}
if (typeof DecompressionStream === "undefined") {
  const p = el("p", { class: "note" }, "This browser cannot unpack the plotly.js the page " +
    "holds (it has no DecompressionStream): open the page in Chromium 80, Firefox 113, " +
    "Safari 16.4 or a later version.");
  document.body.insertBefore(p, document.body.firstChild);
} else {
  unpackPlotly().then(draw);
}
})();
