#!/usr/bin/python3
"""Draws one demo run on one page: every beam's level above background over
time with the chosen beam marked, the direction of arrival, the wake-word
moments with their direction, what ListenToSilence returned, and (for the
generated scene) when the loudspeaker and the talker spoke.

Usage: plot_demo.py TRACE.tsv EVENTS OUT.png
  TRACE.tsv: time, direction, chosen beam, the beams' levels (dB), per block;
  EVENTS:    "detection TIME DIRECTION", "listen START SECONDS",
             "scene KEY VALUE" lines.
"""
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402


def main():
    trace_path, events_path, out = sys.argv[1:4]
    t = np.loadtxt(trace_path, ndmin=2)
    time, doa, chosen, levels = t[:, 0], t[:, 1], t[:, 2].astype(int), t[:, 3:]
    detections, listens, scene = [], [], {}
    with open(events_path) as f:
        for line in f:
            kind, a, b = line.split()
            if kind == "detection":
                detections.append((float(a), int(b)))
            elif kind == "listen":
                listens.append((float(a), float(b)))
            else:
                scene[a] = float(b)

    fig, (top, bottom) = plt.subplots(2, 1, figsize=(12, 7), sharex=True,
                                      gridspec_kw={"height_ratios": [3, 2]})
    skip = time > 0.2  # the first blocks carry the engine's start-up levels
    for b in range(levels.shape[1]):
        top.plot(time[skip], levels[skip, b], lw=0.8, label="beam %d" % b)
    chosen_level = levels[np.arange(len(chosen)), np.clip(chosen, 0, levels.shape[1] - 1)]
    top.plot(time[skip], chosen_level[skip], "k.", ms=2, label="chosen beam")
    top.set_ylabel("level above background (dB)")
    bottom.plot(time, doa % 360, ".", ms=2, color="tab:blue", label="direction of arrival")
    bottom.set_ylabel("direction (degrees)")
    bottom.set_ylim(-10, 370)
    beam_axis = bottom.twinx()
    beam_axis.step(time, chosen, where="post", color="tab:gray", lw=0.8, label="chosen beam")
    beam_axis.set_ylabel("chosen beam")
    beam_axis.set_ylim(-0.5, levels.shape[1] - 0.5)
    for ax in (top, bottom):
        if "playback_start" in scene:
            ax.axvspan(scene["playback_start"], scene["playback_end"], color="tab:red", alpha=0.12)
        if "wake_start" in scene:
            ax.axvspan(scene["wake_start"], scene["wake_end"], color="tab:green", alpha=0.15)
        for start, seconds in listens:
            ax.axvspan(start, start + seconds, color="tab:purple", alpha=0.08)
        for at, direction in detections:
            ax.axvline(at, color="tab:green", lw=1.5)
    ymax = top.get_ylim()[1]
    if "playback_start" in scene:
        top.text(scene["playback_start"], ymax, "loudspeaker: other speech with the wake phrase",
                 va="top", fontsize=8, color="tab:red")
    for at, direction in detections:
        top.text(at, ymax * 0.9, " wake word at %.1f s\n from %d\u00b0" % (at, direction), va="top",
                 fontsize=9, color="tab:green")
    for start, seconds in listens:
        bottom.text(start, 350, " listened %.1f s" % seconds, fontsize=8, color="tab:purple", va="top")
    if "talker_azimuth" in scene:
        bottom.axhline(scene["talker_azimuth"], color="tab:green", ls="--", lw=0.8)
        bottom.text(0.1, scene["talker_azimuth"] + 8, "talker %g\u00b0" % scene["talker_azimuth"], fontsize=8,
                    color="tab:green")
    top.legend(loc="lower center", bbox_to_anchor=(0.5, 1.0), fontsize=7, ncol=8, frameon=False)
    bottom.set_xlabel("time (s)")
    fig.suptitle("cantorix far-field demo: beams, chosen beam, wake word and direction")
    fig.tight_layout()
    fig.savefig(out, dpi=100)
    return 0


if __name__ == "__main__":
    sys.exit(main())
