"""vtol-study report's pages in headless Chromium: each kind opened from
disk draws with no console error and fetches nothing, every plot holds the
number of points of its input (or the count the page says it thinned to),
the maps and the table hold the input's values, and brushing an axis of the
parallel coordinates filters the table. Saves a screenshot of each page.

Exit 0 when all holds, 77 (CTest's skip) without chromium, chromium-driver
or python3-selenium, else an assertion's traceback. Environment: VTOL_STUDY,
the built vtol-study; VTOL_SCREENSHOTS, the folder for the screenshots.
"""

import csv
import json
import math
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"
OUTCOMES = ["transition", "speed_limit", "step_limit", "diverged", "reversed"]
# The units of the result columns the tests read, as vtol-study columns names them.
UNITS = {"time": "s", "energy": "J", "transition_time": "s", "transition_energy": "J",
         "transition_speed": "m/s", "transition_distance": "m", "distance": "m",
         "speed": "m/s", "rotors_idle_time": "s", "peak_power": "W", "alpha_max": "deg",
         "alpha_min": "deg", "acceleration_max": "m/s^2"}


def missing():
    try:
        import selenium  # noqa: F401  (only whether it is there)
    except ImportError:
        return "python3-selenium is not installed"
    for path, package in ((CHROMIUM, "chromium"), (DRIVER, "chromium-driver")):
        if not os.access(path, os.X_OK):
            return f"{path} not found: the Debian package {package} is not installed"
    return None


# Under the sanitizers their runtime is preloaded for the compiled core; the
# program and the browser carry none of it.
PLAIN = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def study(*args):
    done = subprocess.run([os.environ["VTOL_STUDY"], *map(str, args)], capture_output=True,
                          text=True, check=False, env=PLAIN)
    assert done.returncode == 0, f"{args}: {done.stderr}"
    return done.stdout


def make_report(*args):
    """vtol-study report; under the sanitizers, the module it runs, with
    their runtime."""
    if os.environ.get("VTOL_SANITIZED"):
        command = [sys.executable, "-m", "vtol_study.report", *map(str, args)]
    else:
        command = [os.environ["VTOL_STUDY"], "report", *map(str, args)]
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    assert done.returncode == 0, f"{args}: {done.stderr}"


def read_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def number(text):
    return float(text) if text != "" else None


def close(a, b):
    """The page's numbers are the input's to 6 significant digits."""
    if a is None or b is None:
        return a is None and b is None
    return math.isclose(a, b, rel_tol=1e-5, abs_tol=1e-12)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(port, process, what):
    for _ in range(600):
        if process.poll() is not None:
            raise AssertionError(f"{what} ended at once ({process.returncode})")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise AssertionError(f"{what} never listened on 127.0.0.1:{port}")


class Browser:
    """Chromium, started here with its flags, and chromedriver attached to it.
    Both are reached at 127.0.0.1 rather than through the name localhost,
    which a minimal root file system (no /etc/hosts) cannot resolve:
    Selenium's own launch of the two goes through that name."""

    def __init__(self, profile, temporary):
        from selenium import webdriver
        from selenium.webdriver.chromium.remote_connection import ChromiumRemoteConnection
        driver_port, browser_port = free_port(), free_port()
        flags = ["--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}", "--window-size=1300,1000",
                 f"--remote-debugging-port={browser_port}",
                 "--remote-debugging-address=127.0.0.1"]
        # Chromium's sandbox refuses to run as root.
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        # Chromium makes its own folders in TMPDIR (org.chromium.Chromium.*) and
        # leaves some behind: given one of their own, the caller removes them.
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL,
                 "env": {**PLAIN, "TMPDIR": str(temporary)}}
        self.processes = [subprocess.Popen([DRIVER, f"--port={driver_port}"], **quiet)]
        self.processes.append(subprocess.Popen([CHROMIUM, *flags, "about:blank"], **quiet))
        try:
            wait_for(driver_port, self.processes[0], "chromedriver")
            wait_for(browser_port, self.processes[1], "chromium")
            options = webdriver.ChromeOptions()
            options.debugger_address = f"127.0.0.1:{browser_port}"
            options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
            connection = ChromiumRemoteConnection(
                remote_server_addr=f"http://127.0.0.1:{driver_port}", vendor_prefix="goog",
                browser_name="chrome", keep_alive=True)
            self.driver = webdriver.Remote(command_executor=connection, options=options)
        except BaseException:
            self.stop()
            raise

    def open(self, page):
        self.driver.get(page.resolve().as_uri())
        for _ in range(600):
            if self.js("return window.vtolReport && window.vtolReport.ready"):
                break
            time.sleep(0.05)
        else:
            raise AssertionError(f"{page}: the page's script never finished")
        self.check_console(page)
        self.check_titles_clear(page)
        # Everything the page uses is in it: no request went out.
        fetched = self.js("return performance.getEntriesByType('resource').map(e => e.name)")
        assert fetched == [], f"{page} fetched {fetched}"
        return self.js("return window.vtolReport.sections")

    def check_titles_clear(self, page):
        """No plot's toolbar covers any part of its title, and the title ends
        above the plot's area and the parallel coordinates' axis labels."""
        overlaps = self.js("""
          const box = e => e.getBoundingClientRect();
          const meet = (a, b) => a.left < b.right && b.left < a.right &&
                                 a.top < b.bottom && b.top < a.bottom;
          return Array.from(document.querySelectorAll('.js-plotly-plot')).flatMap(p => {
            const bar = p.querySelector('.modebar'), title = p.querySelector('.gtitle');
            if (!bar || !title) return [p.id + ': ' + (bar ? 'no title' : 'no toolbar')];
            const t = box(title), out = [];
            if (meet(box(bar), t)) out.push(p.id + ': toolbar over ' + title.textContent);
            if (t.bottom > box(p).top + p._fullLayout._size.t)
              out.push(p.id + ': into the plot: ' + title.textContent);
            p.querySelectorAll('.axis-title').forEach(a => {
              if (meet(box(a), t)) out.push(p.id + ': over ' + a.textContent); });
            return out;
          });""")
        assert overlaps == [], f"{page}: titles covered or covering: {overlaps}"

    def check_console(self, page):
        errors = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        assert not errors, f"{page}: console errors: {errors}"

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def cdp(self, command, parameters):
        return self.driver.execute("executeCdpCommand", {"cmd": command, "params": parameters})

    def screenshot(self, path):
        """The whole page, as tall as it is, 1,300 pixels wide."""
        height = self.js("return document.documentElement.scrollHeight")
        self.cdp("Emulation.setDeviceMetricsOverride",
                 {"width": 1300, "height": min(height, 12000), "deviceScaleFactor": 1,
                  "mobile": False})
        time.sleep(0.5)
        self.driver.save_screenshot(str(path))
        self.cdp("Emulation.clearDeviceMetricsOverride", {})

    def stop(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def quit(self):
        try:
            self.driver.quit()
        finally:
            self.stop()


def trace_points(browser, plot):
    """The points of each trace of a plot: a heatmap's cells, a splom's or
    parcoords' designs, a line's points."""
    return browser.js("""
      return document.getElementById(arguments[0]).data.map(t => {
        if (t.type === 'heatmap' || t.type === 'contour')
          return t.z.length * t.z[0].length;
        if (t.type === 'splom' || t.type === 'parcoords')
          return t.dimensions[0].values.length;
        return t.x.length;
      });""", plot)


def check_grid(browser, page, grid_csv):
    header, rows = read_csv(grid_csv)
    keys = header[:header.index("outcome")]
    energy_at = header.index("transition_energy(J)")
    [s] = browser.open(page)
    assert s["kind"] == "grid"
    values = [sorted({float(r[i]) for r in rows}) for i in range(len(keys))]
    assert s["shape"] == [len(v) for v in values]
    energy, time_map, counts = s["plots"]
    # The first pair, the other keys at their first value.
    assert trace_points(browser, energy) == [len(values[0]) * len(values[1])]
    z = browser.js("return document.getElementById(arguments[0]).data[0].z", energy)
    by_design = {tuple(float(r[i]) for i in range(len(keys))): number(r[energy_at])
                 for r in rows}
    for j, y in enumerate(values[1]):
        for i, x in enumerate(values[0]):
            assert close(z[j][i], by_design[(x, y, values[2][0])]), (x, y)
    # Each axis and the held key's slider carry the key's unit.
    layout = browser.js("return document.getElementById(arguments[0]).layout", energy)
    assert (layout["xaxis"]["title"]["text"], layout["yaxis"]["title"]["text"]) == \
        ("airframe.mass (kg)", "rotors.diameter (m)")
    # A slider moves the held key, and the maps follow it.
    browser.js("""const r = document.getElementById(arguments[0]);
      r.value = r.max; r.dispatchEvent(new Event('input'));""",
               f"grid-slider-0-{keys[2]}")
    shown = browser.js("return document.getElementById(arguments[0]).textContent",
                       f"grid-slider-value-0-{keys[2]}")
    assert shown == f"{values[2][-1]:g}", shown  # rotors.count has no unit
    z = browser.js("return document.getElementById(arguments[0]).data[0].z", energy)
    assert close(z[0][0], by_design[(values[0][0], values[1][0], values[2][-1])])
    # Another pair: the maps take its axes.
    browser.js("""const s = document.getElementById('grid-pair-0');
      s.value = '1,2'; s.dispatchEvent(new Event('change'));""")
    for plot in (energy, time_map):
        assert trace_points(browser, plot) == [len(values[1]) * len(values[2])]
    shown = browser.js("return document.getElementById(arguments[0]).textContent",
                       f"grid-slider-value-0-{keys[0]}")
    assert shown == f"{values[0][0]:g} kg", shown
    caption = browser.js("return document.getElementById('grid-caption-0').textContent")
    assert caption == "Grey cells: designs without a transition."
    bars = browser.js("return document.getElementById(arguments[0]).data[0]", counts)
    expected = {o: sum(r[len(keys)] == o for r in rows) for o in OUTCOMES}
    assert dict(zip(bars["x"], bars["y"])) == {o: c for o, c in expected.items() if c}
    browser.check_console(page)


def check_line_grid(browser, page, grid_csv):
    """A grid of one key: lines, with gaps where a design has no transition,
    and a caption that says so."""
    header, rows = read_csv(grid_csv)
    energy_at = header.index("transition_energy(J)")
    [s] = browser.open(page)
    assert s["kind"] == "grid"
    line = browser.js("return document.getElementById(arguments[0]).data[0]", s["plots"][0])
    assert line["type"] == "scatter" and len(line["y"]) == len(rows)
    gaps = sum(r[energy_at] == "" for r in rows)
    assert 0 < gaps < len(rows)
    assert sum(y is None for y in line["y"]) == gaps
    text = browser.js("return document.getElementById(arguments[0]).textContent", s["section"])
    assert "Grey cells" not in text and "Gaps in the lines: designs without a transition." in text
    layout = browser.js("return document.getElementById(arguments[0]).layout", s["plots"][0])
    assert layout["xaxis"]["title"]["text"] == "airframe.mass (kg)"


def check_sample(browser, page, sample_csv, thinned):
    header, rows = read_csv(sample_csv)
    keys = header[:header.index("outcome")]
    [s] = browser.open(page)
    assert s["kind"] == "sample"
    text = browser.js("return document.getElementById(arguments[0]).textContent", s["section"])
    if thinned:
        # The page says how many of the designs it drew; the plots hold that.
        said = re.search(r"Thinned for display: ([\d,]+) of the ([\d,]+) designs", text)
        assert said and int(said[2].replace(",", "")) == len(rows), text[:400]
        drawn = int(said[1].replace(",", ""))
        assert drawn < len(rows)
    else:
        assert "Thinned" not in text
        drawn = len(rows)
    data = json.loads(browser.js(
        "return document.getElementById('data-0').textContent").replace("<\\/", "</"))
    assert len(data["outcome"]) == drawn
    parcoords, splom, counts = s["plots"]
    assert sum(trace_points(browser, splom)) == drawn
    shown = s["shown"]
    lines = [i for i in range(drawn) if all(data["columns"][k][i] is not None for k in shown)]
    assert trace_points(browser, parcoords) == [len(lines)]
    if not thinned:
        # Every design with its every transition value is a line.
        columns = [header.index(c) for c in header if c.split("(")[0] in shown]
        assert len(lines) == sum(all(r[c] != "" for c in columns) for r in rows)
    bars = browser.js("return document.getElementById(arguments[0]).data[0]", counts)
    expected = {o: sum(r[len(keys)] == o for r in rows) for o in OUTCOMES}
    assert dict(zip(bars["x"], bars["y"])) == {o: c for o, c in expected.items() if c}

    # Brushing the first key's axis over its middle filters the table.
    mass = [data["columns"][keys[0]][i] for i in lines]
    low, high = sorted(mass)[len(mass) // 4], sorted(mass)[3 * len(mass) // 4]
    before = int(browser.js("return document.getElementById(arguments[0]).dataset.count",
                            s["tableCount"]))
    assert before == drawn
    browser.js("""const gd = document.getElementById(arguments[0]);
      Plotly.restyle(gd, {'dimensions[0].constraintrange': [[arguments[1], arguments[2]]]}, [0]);""",
               parcoords, low, high)
    time.sleep(0.3)
    passing = [i for i in range(drawn) if data["columns"][keys[0]][i] is not None
               and low <= data["columns"][keys[0]][i] <= high]
    after = int(browser.js("return document.getElementById(arguments[0]).dataset.count",
                           s["tableCount"]))
    assert after == len(passing) and 0 < after < before, (after, len(passing), before)
    table = browser.js("""return Array.from(document.getElementById(arguments[0]).rows)
      .map(r => Array.from(r.cells).map(c => c.textContent));""", s["table"])
    head, body = table[0], table[1:]
    k, e = head.index(keys[0] + " (kg)"), head.index("transition_energy (J)")
    assert body and all(low <= float(r[k]) <= high for r in body)
    # The best by rotor energy, smallest first, of those the brush passes.
    best = sorted(data["columns"]["transition_energy"][i] for i in passing
                  if data["columns"]["transition_energy"][i] is not None)[:len(body)]
    assert [float(r[e]) for r in body] == [float(f"{v:.6g}") for v in best]
    browser.check_console(page)


def check_series(browser, page, series_csv):
    header, rows = read_csv(series_csv)
    [s] = browser.open(page)
    assert s["kind"] == "series" and len(s["plots"]) == 4
    for plot in s["plots"]:
        assert all(n == len(rows) for n in trace_points(browser, plot))
    speed = browser.js("return document.getElementById(arguments[0]).data[0].y", s["plots"][0])
    assert all(close(a, number(r[1])) for a, r in zip(speed, rows))


def check_sensitivity(browser, page, table_csv, keys_per_column):
    header, rows = read_csv(table_csv)
    [s] = browser.open(page)
    assert s["kind"] == "sensitivity" and len(s["plots"]) == len(keys_per_column)
    for plot, count in zip(s["plots"], keys_per_column):
        assert trace_points(browser, plot) == [count, count]
    # Each column's mean and variance in its unit and the unit's square.
    titles = [browser.js("return document.getElementById(arguments[0]).layout.title.text", p)
              for p in s["plots"]]
    columns = list(dict.fromkeys(r[0] for r in rows))
    assert len(titles) == len(columns)
    mean_at, variance_at = header.index("mean"), header.index("variance")
    for title, column in zip(titles, columns):
        unit = UNITS[column]
        first = next(r for r in rows if r[0] == column)
        squared = f"({unit})^2" if "/" in unit else f"{unit}^2"
        said = re.search(r"mean (\S+) (\S+), variance (\S+) (\S+)</sub>", title)
        assert said and said[2] == unit and said[4] == squared, title
        assert close(float(said[1]), float(first[mean_at]))
        assert close(float(said[3]), float(first[variance_at]))
    # The first column's bars and intervals are the table's.
    first = [r for r in rows if r[0] == rows[0][0]]
    bars = browser.js("return document.getElementById(arguments[0]).data", s["plots"][0])
    for trace, name in ((bars[0], "S1"), (bars[1], "ST")):
        at, low, high = (header.index(c) for c in (name, name + "_low", name + "_high"))
        assert trace["x"] == [r[1] for r in first]
        for y, plus, minus, r in zip(trace["y"], trace["error_y"]["array"],
                                     trace["error_y"]["arrayminus"], first):
            assert close(y, float(r[at]))
            assert math.isclose(y + plus, float(r[high]), rel_tol=1e-5, abs_tol=1e-9)
            assert math.isclose(y - minus, float(r[low]), rel_tol=1e-5, abs_tol=1e-9)


def optimum_table(browser, n):
    return dict(browser.js("""return Array.from(document.getElementById(arguments[0]).rows)
      .map(r => [r.cells[0].textContent, r.cells[1].textContent]);""", f"optimum-table-{n}"))


def check_optimum(browser, page, result):
    point = [result["x"]["schedule.a0"], result["x"]["schedule.a1"]]
    [s] = browser.open(page)
    assert s["kind"] == "optimum"
    [plot] = s["plots"]
    traces = browser.js("return document.getElementById(arguments[0]).data", plot)
    assert traces[0]["type"] == "contour"
    assert len(traces[0]["z"]) * len(traces[0]["z"][0]) == 41 * 41
    # The cells without a colour are drawn as grey marks, each once.
    blank = sum(v is None for row in traces[0]["z"] for v in row)
    marked = sum(len(t["x"]) for t in traces[1:-1])
    assert blank > 0 and marked == blank, (blank, marked)
    star = traces[-1]
    assert star["x"] == [point[0]] and star["y"] == [point[1]]
    # The keys' values, the objective's and the constraints' carry their units.
    table = optimum_table(browser, 0)
    assert table["schedule.a0"] == f"{point[0]:.6g} rad"
    assert table["schedule.a1"] == f"{point[1]:.6g} rad s/m"
    assert table["transition_energy"] == f"{result['objective']['value']:.6g} J"
    assert table["alpha_max<=15"].startswith(
        f"value {result['constraints'][0]['value']:.6g} deg, margin ")
    layout = browser.js("return document.getElementById(arguments[0]).layout", plot)
    assert (layout["xaxis"]["title"]["text"], layout["yaxis"]["title"]["text"]) == \
        ("schedule.a0 (rad)", "schedule.a1 (rad s/m)")


def breaks(columns, i):
    """The optimum's constraints (alpha_max<=15, alpha_min>=-15) that design
    i breaks; one with no value breaks it."""
    out = []
    if not (columns["alpha_max"][i] is not None and columns["alpha_max"][i] <= 15):
        out.append("alpha_max<=15")
    if not (columns["alpha_min"][i] is not None and columns["alpha_min"][i] >= -15):
        out.append("alpha_min>=-15")
    return out


def check_optimum_over_sample(browser, page):
    """The optimum over a sample of its keys: the designs that break a
    constraint and those with no value are drawn apart from the coloured
    ones, the caption counts them, and the sample's table names the
    constraints that each of its designs breaks."""
    sample, best = browser.open(page)
    data = json.loads(browser.js(
        "return document.getElementById('data-0').textContent").replace("<\\/", "</"))
    columns, rows = data["columns"], data["kept"]
    broken = [breaks(columns, i) for i in range(rows)]
    energy = columns["transition_energy"]
    good = [i for i in range(rows) if not broken[i] and energy[i] is not None]
    crosses = [i for i in range(rows) if broken[i]]
    circles = [i for i in range(rows) if not broken[i] and energy[i] is None]
    assert good and crosses
    traces = browser.js("return document.getElementById(arguments[0]).data", best["plots"][0])
    by_name = {t["name"]: t for t in traces}
    coloured = by_name["designs"]
    assert len(coloured["x"]) == len(good) and None not in coloured["marker"]["color"]
    assert [close(c, energy[i]) for c, i in zip(coloured["marker"]["color"], good)] == \
        [True] * len(good)
    assert len(by_name["breaks a constraint"]["x"]) == len(crosses)
    assert len(by_name.get("no value of transition_energy", {"x": []})["x"]) == len(circles)
    # Neither grey mark takes a colour of the scale.
    for name in ("breaks a constraint", "no value of transition_energy"):
        if name in by_name:
            assert by_name[name]["marker"]["color"] == "#b8b8b8"
    caption = browser.js("return document.getElementById('optimum-caption-1').textContent")
    expected = f"Grey crosses: {len(crosses):,} designs that break a constraint"
    if circles:
        expected += f"; grey circles: {len(circles):,} designs with no value of " \
            "transition_energy (no transition)"
    assert caption == expected + ".", caption
    text = browser.js("return document.getElementById('section-1').textContent")
    assert "blank" not in text

    def table():
        cells = browser.js("""return Array.from(document.getElementById('table-0').rows)
          .map(r => Array.from(r.cells).map(c => c.textContent));""")
        return cells[0], cells[1:]

    said = browser.js("return document.getElementById('table-constraints-0').textContent")
    assert said.startswith(f"{len(crosses):,} of the {rows:,} designs shown break one of the "
                           "optimum's constraints (alpha_max<=15, alpha_min>=-15)"), said
    # Ranked by rotor energy, the table's designs and what each breaks.
    head, body = table()
    at, e = head.index("breaks"), head.index("transition_energy (J)")
    ranked = sorted((i for i in range(rows) if energy[i] is not None),
                    key=lambda i: (energy[i], i))[:len(body)]
    assert [r[at] for r in body] == [", ".join(broken[i]) for i in ranked]
    assert any(r[at] for r in body), "the least energy breaks no constraint: no test"
    # Only those that meet them: the best feasible designs.
    browser.js("""const c = document.getElementById('table-feasible-0');
      c.checked = true; c.dispatchEvent(new Event('change'));""")
    head, body = table()
    best_feasible = sorted((i for i in good), key=lambda i: (energy[i], i))[:len(body)]
    assert [float(r[e]) for r in body] == [float(f"{energy[i]:.6g}") for i in best_feasible]
    assert all(r[at] == "" for r in body)
    count = int(browser.js("return document.getElementById('table-count-0').dataset.count"))
    assert count == rows - len(crosses)
    browser.check_console(page)


def check_front_over_sample(browser, page, front_csv):
    """The front over a sample of its keys: the reader's guess of the two
    objectives, one marker per point at the CSV's values, the sample's
    designs with a transition beneath it, and the menus redrawing it."""
    front, sample = browser.open(page)
    assert (front["kind"], sample["kind"]) == ("front", "sample")
    header, rows = read_csv(front_csv)
    at = {name: i for i, name in enumerate(header)}
    [plot] = front["plots"]
    traces = browser.js("return document.getElementById(arguments[0]).data", plot)
    cloud, line = traces
    power = [number(r[at["peak_power(W)"]]) for r in rows]
    energy = [number(r[at["transition_energy(J)"]]) for r in rows]
    assert all(map(close, line["x"], power)) and all(map(close, line["y"], energy))
    assert len(line["x"]) == len(rows)
    data = json.loads(browser.js(
        "return document.getElementById('data-1').textContent").replace("<\\/", "</"))
    moved = sum(o == "transition" for o in data["outcome"])
    assert len(cloud["x"]) == moved > 0
    layout = browser.js("return document.getElementById(arguments[0]).layout", plot)
    assert (layout["xaxis"]["title"]["text"], layout["yaxis"]["title"]["text"]) == \
        ("peak_power (W)", "transition_energy (J)")
    browser.js("""const c = document.getElementById(arguments[0]);
      c.value = 'transition_time'; c.dispatchEvent(new Event('change'));""", front["y"])
    line = browser.js("return document.getElementById(arguments[0]).data", plot)[1]
    assert all(map(close, line["y"], [number(r[at["transition_time(s)"]]) for r in rows]))
    browser.js("""const c = document.getElementById(arguments[0]);
      c.value = 'transition_energy'; c.dispatchEvent(new Event('change'));""", front["y"])
    browser.check_console(page)


def main():
    reason = missing()
    if reason:
        print(f"skipped: {reason}")
        return 77
    shots = Path(os.environ.get("VTOL_SCREENSHOTS", "report-screenshots"))
    shots.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="vtol-browser-") as scratch:
        scratch = Path(scratch)
        grid = scratch / "grid.csv"
        grid.write_text(study("sweep", "--quiet", "--vary", "airframe.mass=15:35:21",
                              "--vary", "rotors.diameter=0.3:0.7:11",
                              "--vary", "rotors.count=2,4,6,8"))
        sample = scratch / "sample.csv"
        ranges = ["airframe.mass=15:35", "rotors.diameter=0.3:0.7", "airframe.wing_area=0.6:1.6",
                  "schedule.a0=-0.3:0.1", "forward_thrust.horizontal=15:60"]
        vary = [a for r in ranges for a in ("--vary", r)]
        sample.write_text(study("sweep", "--quiet", "--sample", "sobol:1024", *vary))
        big = scratch / "big-sample.csv"
        big.write_text(study("sweep", "--quiet", "--sample", "sobol:32768", *vary))
        series = scratch / "series.csv"
        study("run", "--series", series, "--set", "airframe.mass=30")
        sensitivity = scratch / "sensitivity.csv"
        study("sensitivity", "--vary", "airframe.mass=20:30", "--vary", "rotors.diameter=0.4:0.6",
              "--vary", "forward_thrust.horizontal=25:40", "--samples", "256", "--bootstrap",
              "200", "--quiet", "--output", sensitivity)
        line_grid = scratch / "line-grid.csv"
        line_grid.write_text(study("sweep", "--quiet", "--vary", "airframe.mass=10:80:36"))
        # As vtol-study optimize --json writes it, with its box added by hand.
        box = ["schedule.a0=-0.3:0.1", "schedule.a1=-0.01:0.03"]
        optimum = scratch / "optimum.json"
        result = json.loads(study(
            "optimize", "--minimize", "transition_energy", "--vary", box[0], "--vary", box[1],
            "--constraint", "alpha_max<=15", "--constraint", "alpha_min>=-15", "--json"))
        result["bounds"] = {"schedule.a0": [-0.3, 0.1], "schedule.a1": [-0.01, 0.03]}
        optimum.write_text(json.dumps(result))
        box_sample = scratch / "box-sample.csv"
        box_sample.write_text(study("sweep", "--quiet", "--sample", "sobol:1024",
                                    "--vary", box[0], "--vary", box[1]))

        front_csv = scratch / "front.csv"
        study("front", "--minimize", "peak_power", "--minimize", "transition_energy",
              "--points", "11", "--vary", box[0], "--vary", box[1], "--constraint",
              "alpha_max<=15", "--constraint", "alpha_min>=-15", "--output", front_csv)

        def page(name, *inputs):
            out = scratch / f"{name}.html"
            make_report(*inputs, "-o", out, "--title", f"vtol-study report: {name}")
            assert out.stat().st_size < 10_000_000
            return out

        (scratch / "tmp").mkdir()
        browser = Browser(scratch / "profile", scratch / "tmp")
        try:
            checks = [
                ("grid", lambda p: check_grid(browser, p, grid), [grid]),
                ("grid-one-key", lambda p: check_line_grid(browser, p, line_grid), [line_grid]),
                ("sample", lambda p: check_sample(browser, p, sample, False), [sample]),
                ("sample-thinned", lambda p: check_sample(browser, p, big, True), [big]),
                ("series", lambda p: check_series(browser, p, series), [series]),
                ("sensitivity", lambda p: check_sensitivity(browser, p, sensitivity, [3, 3, 3, 3]), [sensitivity]),
                ("optimum", lambda p: check_optimum(browser, p, result), [optimum]),
                ("optimum-sample", lambda p: check_optimum_over_sample(browser, p),
                 [box_sample, optimum]),
                ("front-sample", lambda p: check_front_over_sample(browser, p, front_csv),
                 [front_csv, box_sample]),
            ]
            for name, check, inputs in checks:
                made = page(name, *inputs)
                # plotly.js, compressed, leaves room under 4 MB for a small input's page.
                if name in ("series", "sensitivity"):
                    assert made.stat().st_size < 4_000_000, made.stat().st_size
                check(made)
                browser.screenshot(shots / f"report-{name}.png")
        finally:
            browser.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
