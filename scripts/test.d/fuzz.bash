# Shared by the fuzz scripts (sourced, so not run on its own by scripts/test).
# fuzz_build <build dir> <name> <link flags> -- <sources...>
#   Builds the libFuzzer target tests/fuzz/<name> with clang (ASan, UBSan) into <build dir>/fuzz/<name>.
# fuzz_run <build dir> <name> <max input length>
#   Runs it for ZARN_FUZZ_SECONDS (default 40) over its seed corpus tests/fuzz/<name>/corpus. Ends
#   non-zero when the fuzzer finds a crash; the input that caused it is left as
#   <build dir>/fuzz/<name>/crash-*.
# Both end non-zero without clang++ when ZARN_REQUIRE_TOOLS=1, and skip otherwise.

fuzz_out() {
  local build_dir="$1"
  case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
  echo "$build_dir/fuzz/$2"
}

fuzz_have_clang() {
  command -v clang++ >/dev/null && return 0
  if [ "${ZARN_REQUIRE_TOOLS:-0}" = 1 ]; then
    echo "required tool missing: clang++" >&2
    return 1
  fi
  echo "skipped: clang++ missing"
  return 2
}

fuzz_build() {
  local name="$2" link="$3"
  local out
  out="$(fuzz_out "$1" "$name")"
  shift 4
  local sources=("$@")
  fuzz_have_clang || { [ $? = 2 ] && return 0 || return 1; }

  # The compiler cache serves a fresh clone as it serves the main build (paths relative to the root).
  local compile=(clang++)
  if command -v ccache >/dev/null; then
    compile=(env "CCACHE_BASEDIR=$root" CCACHE_NOHASHDIR=1 ccache clang++)
  fi

  mkdir -p "$out/objects" "$out/corpus"
  # Line tables are all a crash's stack trace needs; full debug information cost a tenth of the build.
  local flags=(-std=c++2b -O1 -gline-tables-only -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -I "$root/tests/fuzz/compat" -I "$root/src" -I "$root")
  # Objects built with other flags are built again.
  if [ "$(cat "$out/objects/flags" 2>/dev/null)" != "${flags[*]}" ]; then
    rm -f "$out"/objects/*.o "$out"/objects/*.o.d
    echo "${flags[*]}" >"$out/objects/flags"
  fi

  local objects=() pids=() source unit object
  for source in "${sources[@]}"; do
    unit="$root/$source"
    object="$out/objects/$(echo "$source" | tr / _).o"
    objects+=("$object")
    # Rebuilt when the object, or a header it included (from its depfile), is older than its source.
    if [ -f "$object" ] && [ -f "$object.d" ] &&
      ! find "$unit" $(sed -e 's/^[^:]*://' -e 's/\\$//' "$object.d") -newer "$object" 2>/dev/null | grep -q .; then
      continue
    fi
    "${compile[@]}" "${flags[@]}" -MMD -MF "$object.d" -c "$unit" -o "$object" &
    pids+=($!)
    if [ ${#pids[@]} -ge 3 ]; then
      wait -n "${pids[@]}" || return 1
      local alive=() pid
      for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive+=("$pid"); done
      pids=("${alive[@]}")
    fi
  done
  local pid
  for pid in "${pids[@]}"; do wait "$pid" || return 1; done
  # shellcheck disable=SC2086
  clang++ -fsanitize=fuzzer,address,undefined "${objects[@]}" $link -o "$out/${name}_fuzz"
}

fuzz_run() {
  local name="$2" max_len="$3"
  local out
  out="$(fuzz_out "$1" "$name")"
  local seconds="${ZARN_FUZZ_SECONDS:-40}"
  fuzz_have_clang >/dev/null || { [ $? = 2 ] && return 0 || return 1; }
  # New inputs go to the build folder; the seeds and kept regression inputs stay as they are.
  # The fuzzer's progress lines go to a log; the summary, or the tail of the log on a failure, is shown.
  local log="$out/last-run.log"
  if "$out/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$root/tests/fuzz/$name/corpus" >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units)' "$log" | sed "s/^/$name: /" || true
  else
    echo "$name fuzzer failed:"
    tail -n 40 "$log"
    return 1
  fi
}
