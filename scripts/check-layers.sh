#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer.
# Layers, lowest first: platform imaging color codecs formats app.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(platform imaging color codecs formats app)
rank() { for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && echo "$i" && return; done; echo -1; }
status=0
for layer in "${layers[@]}"; do
  own=$(rank "$layer")
  while IFS=: read -r file _ include; do
    target=$(sed -E 's#.*"([a-z]+)/.*#\1#' <<<"$include")
    other=$(rank "$target")
    if [ "$other" -gt "$own" ]; then
      echo "$file includes $target, a higher layer: $include"
      status=1
    fi
  done < <(grep -rn '#include "' "$layer" --include='*.h' --include='*.cpp' || true)
done
exit $status
