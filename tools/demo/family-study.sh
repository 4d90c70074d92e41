#!/usr/bin/env bash
# The settings study over the family of panels (tools/demo/family.py): for a
# development set that the search may be tuned on, a validation set from
# other seeds that nobody tunes on and a held-out set run once with the code
# released, the defaults, the factory preset for the panel's size, --auto's
# choice and the best grid setting, each measured against the clean voices,
# with what the search expected of its choice. Writes out/family/SET.md for
# each set and out/family/conditions.md (the tables in the README) and one
# line of figures a panel beside them. A panel measured before is not
# measured again (remove out/family/SET.jsonl to run the search anew; the best
# grid setting of each panel, the slow part, is kept under version control in
# tools/demo/family-best-grid.jsonl). About 50 minutes on two cores from
# nothing, two thirds of it drawing the panels (about 60 GB in out/family), 17
# once they are drawn; each panel whose best grid setting is not known yet adds
# about ten seconds.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/setup-debian.sh study
bash scripts/build.sh --target mutebrook-study >/dev/null

# Debian's own Python, which has the numpy the panels need.
for set in dev validation held-out; do
    /usr/bin/python3 tools/demo/family_study.py out/family build/tools/study/mutebrook-study "$set"
done
