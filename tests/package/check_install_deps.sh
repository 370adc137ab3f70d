#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins for dpkg-query, apt-cache and
# apt-get: on a machine that has everything its release offers it runs no
# apt at all (a second run, run.sh beside test.sh, must not race the first
# for apt's lock); it installs what is missing, an optional package only
# where the release has it; and it waits while another package manager
# holds apt's lock instead of failing, but fails at once on any other error.
#   check_install_deps.sh SOURCE_DIR
set -euo pipefail
source_dir=$(realpath "$1")
fail() { printf 'FAIL: %b\n' "$*" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
# Installed: every package but those in STUB_MISSING.
cat >"$scratch/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
name=${!#}
[[ " $STUB_MISSING " == *" $name "* ]] && exit 1
printf 'install ok installed'
EOF
# Known to the lists: every package but those in STUB_UNKNOWN.
cat >"$scratch/bin/apt-cache" <<'EOF'
#!/usr/bin/env bash
name=${!#}
[[ " $STUB_UNKNOWN " == *" $name "* ]] || printf 'Package: %s\nVersion: 1\n' "$name"
EOF
# Writes down each run; the lock is held for the first STUB_LOCKED runs.
cat >"$scratch/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
runs=$(($(wc -l <"$STUB_LOG") + 1))
echo "$*" >>"$STUB_LOG"
if ((runs <= ${STUB_LOCKED:-0})); then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
    exit 100
fi
if [[ -n "${STUB_BROKEN:-}" ]]; then
    echo "E: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease" >&2
    exit 100
fi
exit 0
EOF
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$scratch/bin/sudo"
chmod +x "$scratch/bin/"*

# case: missing, unknown, locked, broken | expected status | expected apt-get runs
# (the apt-get lines, "update" and "install ..." without their options)
cases=(
    "everything there, the optional package not in the release|unionfs-fuse|unionfs-fuse|||0|"
    "the optional package in the release, not installed|unionfs-fuse||||0|update;install unionfs-fuse"
    "a package missing, the optional one not in the release|cmake unionfs-fuse|unionfs-fuse|||0|update;install cmake"
    "apt's lock held by another package manager for two tries|cmake||2||0|update;update;update;install cmake"
    "apt failing otherwise|cmake|||yes|100|update"
)
for row in "${cases[@]}"; do
    IFS='|' read -r what missing unknown locked broken want_status want_runs <<<"$row"
    : >"$scratch/apt.log"
    status=0
    (cd "$source_dir" && PATH="$scratch/bin:$PATH" STUB_LOG="$scratch/apt.log" \
        STUB_MISSING="$missing" STUB_UNKNOWN="$unknown" STUB_LOCKED="$locked" STUB_BROKEN="$broken" \
        bash scripts/install-deps.sh) >"$scratch/out" 2>&1 || status=$?
    runs=$(sed -E 's/(^| )(-o [^ ]+|-y|-qq|--no-install-recommends)//g; s/^ //' "$scratch/apt.log" | paste -sd ';')
    if [[ "$status" != "$want_status" || "$runs" != "$want_runs" ]]; then
        fail "$what: exit $status, apt-get runs \"$runs\"; wanted exit $want_status, \"$want_runs\"\n$(cat "$scratch/out")"
    fi
    echo "ok: $what"
done
