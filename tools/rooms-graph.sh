#!/usr/bin/env bash
# Draws docs/rooms.png, the rooms and their links, from the CMake targets
# themselves: the picture cannot drift from what the build links.
# Needs cmake and Graphviz's dot (apt-get install graphviz).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v dot >/dev/null || { echo "rooms-graph.sh: needs Graphviz's dot: apt-get install graphviz" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Only the product's own targets: no Qt, no tests, no benchmarks, and the
# compressor's inner parts folded into its library.
cat >"$out/CMakeGraphVizOptions.cmake" <<'OPTIONS'
set(GRAPHVIZ_GRAPH_NAME "rooms")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "lzss_core;lzss_greedy;lzss_decode;loader_device;.*_autogen.*")
OPTIONS
cmake -S . -B "$out" -G Ninja -DUPLOAD_TESTS=OFF -DUPLOAD_BENCHMARKS=OFF --graphviz="$out/rooms.dot" >/dev/null
# Each target named with the folder (room) that defines it, read from the
# same CMake files; CMake's legend left out.
python3 - "$out/rooms.dot" <<'PY'
import glob, re, sys
room = {}
for f in glob.glob("src/**/CMakeLists.txt", recursive=True):
    for name in re.findall(r"add_(?:library|executable)\(\s*(\w+)", open(f).read()):
        room[name] = f[len("src/"):-len("/CMakeLists.txt")]
dot = open(sys.argv[1]).read()
dot = re.sub(r"subgraph clusterLegend \{.*?\n\}\n", "", dot, flags=re.S)
dot = re.sub(r'label = "(\w+)"',
             lambda m: f'label = "{m.group(1)}\\nsrc/{room[m.group(1)]}"' if m.group(1) in room else m.group(0), dot)
dot = dot.replace("{", '{\n  node [fontname = "sans-serif"];', 1)
open(sys.argv[1], "w").write(dot)
PY
dot -Tpng -Gdpi=96 "$out/rooms.dot" -o docs/rooms.png
echo "rooms-graph.sh: wrote docs/rooms.png"
