#!/usr/bin/python3
"""The settings study over the family of panels (family.py): a development set
that the search may be tuned on, a validation set from other seeds that
nobody tunes on, and a held-out set run once with the code released.

For each panel, mutebrook-study family gives the figures of the defaults, the
factory preset for its size, --auto's choice (and what the search expected
of it from the recording alone) and the best grid setting found on the clean
parts (and what the search would expect of it). A panel meets the conditions
where --auto comes within 1 dB of the best grid setting's SBR+, its talker no
more than 0.5 dB below that setting's, its first 100 ms no more than 0.5 dB
below, and it is no worse than the defaults in any figure.

Writes OUT/SET.jsonl (one line a panel, kept between runs: a panel already
there is not run again; remove it to run the search again), OUT/SET.md (the
tables) and, once the development set and another are measured,
OUT/conditions.md (each condition on each set). Each panel's best grid
setting, the slow part, is kept in family-best-grid.jsonl beside this
script, under version control: it depends on the panel, the engine and the
true figures alone, not on the search, so later runs (on any machine)
measure it without the grid. Remove its lines when the generator, the
engine or the grid changes.
Usage: family_study.py OUT STUDY_TOOL dev|validation|held-out
"""
import json
import os
import subprocess
import sys

import family

FIGURES = ["talker_db", "bleed_cut_db", "sbr_gain_db", "first_100ms_db"]


def meets(row):
    a, g, d = row["auto"], row["grid"], row["defaults"]
    r = lambda x: round(x, 2)  # as the figures are reported
    near_best = (r(a["sbr_gain_db"]) >= r(g["sbr_gain_db"]) - 1.0 and r(a["talker_db"]) >= r(g["talker_db"]) - 0.5
                 and r(a["first_100ms_db"]) >= r(g["first_100ms_db"]) - 0.5)
    return near_best and no_worse_than_defaults(row)


def no_worse_than_defaults(row):
    return all(round(row["auto"][f], 2) >= round(row["defaults"][f], 2) for f in FIGURES)


def preset_beats_auto(row):
    p, a = row["preset"], row["auto"]
    return (p["sbr_gain_db"] > a["sbr_gain_db"] and p["talker_db"] >= a["talker_db"]
            and p["first_100ms_db"] >= a["first_100ms_db"])


def buckets(c):
    """The conditions a panel falls under, for the per-condition table."""
    found = [f"{'2-4' if c['mics'] <= 4 else '5-8' if c['mics'] <= 8 else '10-16'} microphones",
             f"talkers {'0-5' if c['level_spread_db'] < 5 else '5-10' if c['level_spread_db'] < 10 else '10-15'} dB apart",
             f"overlap {'under 20' if c['overlap'] < 0.2 else '20-40' if c['overlap'] < 0.4 else '40-60'} %",
             f"bleed {'3-12' if c['bleed_db'] < 12 else '12-20' if c['bleed_db'] < 20 else '20-30'} dB down",
             f"{c['noise_colour']} noise",
             f"noise {'-75 to -65' if c['noise_db'] < -65 else '-65 to -55' if c['noise_db'] < -55 else '-55 to -45'} dBFS",
             f"{c['bits']}-bit, {c['rate'] / 1000:g} kHz",
             "reverberant" if c["reverb_below_bleed_db"] < 10 else "dry"]
    if c["noisy_mic"] >= 0:
        found.append("one noisy microphone")
    if c["moving_talker"] >= 0:
        found.append("a talker who moves")
    if c["long_silences"] > 0:
        found.append("long silences")
    return found


BEST_GRID = os.path.join(os.path.dirname(os.path.abspath(__file__)), "family-best-grid.jsonl")


def known_best(out, name):
    """The best grid setting of each panel found before, by seed."""
    found = {}
    for path in (BEST_GRID, os.path.join(out, f"{name}.jsonl")):
        if os.path.exists(path):
            with open(path) as f:
                for r in map(json.loads, f):
                    found[r["seed"]] = r["grid_setting"]
    return found


def run(out, study, name):
    seeds = family.SEED_SETS[name]
    panels = os.path.join(out, name)
    done_path = os.path.join(out, f"{name}.jsonl")
    done = {}
    if os.path.exists(done_path):
        with open(done_path) as f:
            done = {r["seed"]: r for r in map(json.loads, f)}
    cache = {}
    grids = known_best(out, name)
    for seed in seeds:
        if seed in done:
            continue
        folder = os.path.join(panels, f"seed-{seed}")
        if os.path.exists(os.path.join(folder, "conditions.json")):
            with open(os.path.join(folder, "conditions.json")) as f:
                conditions = json.load(f)
        else:
            conditions = family.make_panel(folder, seed, cache)
        best = grids.get(seed)
        given = [str(best[k]) for k in ("rms_window_ms", "bleed_reject_db", "threshold_db")] if best else []
        row = json.loads(subprocess.run([study, "family", folder, *given], check=True, capture_output=True, text=True).stdout)
        row.update(seed=seed, conditions=conditions)
        if not best:
            with open(BEST_GRID, "a") as f:
                f.write(json.dumps({"seed": seed, "grid_setting": row["grid_setting"]}) + "\n")
        done[seed] = row
        with open(done_path, "a") as f:
            f.write(json.dumps(row) + "\n")
        print(f"{name} seed {seed}: {conditions['mics']} mics, --auto {row['auto']['sbr_gain_db']:.2f} / "
              f"{row['auto']['talker_db']:.2f} / {row['auto']['first_100ms_db']:.2f}, grid {row['grid']['sbr_gain_db']:.2f} / "
              f"{row['grid']['talker_db']:.2f} / {row['grid']['first_100ms_db']:.2f}: {'met' if meets(row) else 'missed'}",
              flush=True)
    return [done[s] for s in seeds]


def report(rows, name):
    n = len(rows)
    title = {"dev": "Development", "validation": "Validation", "held-out": "Held-out"}[name]
    runs = []
    for r in rows:
        if runs and r["seed"] == runs[-1][1] + 1:
            runs[-1][1] = r["seed"]
        else:
            runs.append([r["seed"], r["seed"]])
    seeds = " and ".join(f"{a}-{b}" for a, b in runs)
    # As the README shows it.
    lines = [f"**{title} set**: {n} panels, seeds {seeds}", ""]
    met = sum(meets(r) for r in rows)
    lines.append(f"- `--auto` meets the four conditions on {met} of {n} ({100 * met / n:.0f} %); no worse than the defaults "
                 f"in any figure on {sum(no_worse_than_defaults(r) for r in rows)}; beaten by the factory preset for its size "
                 f"on {sum(preset_beats_auto(r) for r in rows)}; took the preset on "
                 f"{sum(r['auto_outcome'] == 'the factory preset' for r in rows)}, kept the defaults on "
                 f"{sum(r['auto_outcome'] == 'kept the settings given' for r in rows)}.")
    for label, key, expected in (("`--auto`'s choice", "auto", "auto_expected"), ("the best grid setting", "grid", "grid_expected")):
        parts = []
        for f, figure in (("first_100ms_db", "first 100 ms"), ("talker_db", "talker"), ("sbr_gain_db", "SBR+")):
            errors = [abs(r[expected][f] - r[key][f]) for r in rows]
            parts.append(f"{figure} {sum(errors) / n:.2f} (worst {max(errors):.2f})")
        lines.append(f"- Figures from the recording against the true ones for {label}, mean absolute error in dB: "
                     + ", ".join(parts) + ".")
    search = [r["search_s"] / r["length_s"] * 100 for r in rows]
    lines.append(f"- The search took {min(search):.1f} to {max(search):.1f} % of the recording's length.")
    lines += ["", "| condition | panels | met | SBR+ short of the best (mean / worst) | first 100 ms error (mean / worst) |",
              "|---|---|---|---|---|"]
    table = {}
    for r in rows:
        for b in buckets(r["conditions"]):
            table.setdefault(b, []).append(r)
    for b in sorted(table):
        rs = table[b]
        short = [r["grid"]["sbr_gain_db"] - r["auto"]["sbr_gain_db"] for r in rs]
        err = [abs(r["auto_expected"]["first_100ms_db"] - r["auto"]["first_100ms_db"]) for r in rs]
        lines.append(f"| {b} | {len(rs)} | {sum(meets(r) for r in rs)} | {sum(short) / len(rs):+.2f} / {max(short):+.2f} | "
                     f"{sum(err) / len(rs):.2f} / {max(err):.2f} |")
    return "\n".join(lines) + "\n"


def side_by_side(sets):
    """Each condition on each set measured (name, rows), the development set
    first: panels met, and on the last set how far --auto's SBR+ and first
    words fall from the best grid setting's and how far its first words from
    the recording are from the true ones."""
    names = [name for name, _ in sets]
    last = names[-1]
    lines = ["| condition | " + " | ".join(f"{n}: met" for n in names) + f" | {last}: SBR+ below the best (mean / worst) | "
             f"{last}: first 100 ms below the best (mean / worst) | {last}: first 100 ms expected vs true (mean / worst) |",
             "|---" * (len(names) + 4) + "|"]
    by = {}
    for name, rows in sets:
        for r in rows:
            for b in buckets(r["conditions"]):
                by.setdefault(b, {n: [] for n in names})[name].append(r)
    for b in sorted(by):
        cells = [f"{sum(meets(r) for r in by[b][n])} of {len(by[b][n])}" for n in names]
        v = by[b][last]
        if v:
            short = [r["grid"]["sbr_gain_db"] - r["auto"]["sbr_gain_db"] for r in v]
            first = [r["grid"]["first_100ms_db"] - r["auto"]["first_100ms_db"] for r in v]
            err = [abs(r["auto_expected"]["first_100ms_db"] - r["auto"]["first_100ms_db"]) for r in v]
            cells += [f"{sum(x) / len(x):+.1f} / {max(x):+.1f}" for x in (short, first)] + [f"{sum(err) / len(err):.1f} / {max(err):.1f}"]
        else:
            cells += ["", "", ""]
        lines.append(f"| {b} | " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def main(out, study, name):
    rows = run(out, study, name)
    text = report(rows, name)
    with open(os.path.join(out, f"{name}.md"), "w") as f:
        f.write(text)
    print("\n" + text)

    # With the development set and another measured, the conditions side by side.
    sets = []
    for n in family.SEED_SETS:
        path = os.path.join(out, f"{n}.jsonl")
        if os.path.exists(path):
            with open(path) as f:
                sets.append((n, list(map(json.loads, f))))
    if len(sets) >= 2 and sets[0][0] == "dev":
        with open(os.path.join(out, "conditions.md"), "w") as f:
            f.write(side_by_side(sets))


if __name__ == "__main__":
    main(*sys.argv[1:4])
