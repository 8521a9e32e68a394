# shellcheck shell=bash
# Sourced by the release scripts.
#
# closed_here NAME: whether the working directory is the caller's own and
# no other account can write to it (its group included: a group may hold
# other accounts). Only then can no one else plant a link there that the
# next write follows, or exchange a file between its check and its use,
# such as a program about to be signed. Says why not, naming the
# directory NAME.
#
# The scripts `cd -P` into a directory, check it with this, and from then
# on name what is in it relative to it: the directory checked is then the
# one used, even when its path is renamed and taken over meanwhile.
closed_here() {
  local st owner mode
  st=$(stat -c '%u %a' .) || return 1
  owner=${st% *} mode=${st#* }
  if [ "$owner" != "$EUID" ]; then
    echo "$1 belongs to uid $owner, not to the caller (uid $EUID)"
    return 1
  fi
  if (((8#$mode & 8#022) != 0)); then
    echo "$1 can be written by accounts other than its owner (mode $mode); chmod go-w, or name a new directory"
    return 1
  fi
}

# closed_file FILE, run in FILE's directory (cd -P there first): whether
# that directory is closed (closed_here) and FILE a regular file of the
# caller's in it, which no one else can then exchange before it is read.
# Says why not. The caller names the file by its base name from then on.
closed_file() {
  local name owner
  name=$(basename -- "$1")
  closed_here "the directory of $1" || return 1
  if [ -L "$name" ] || [ ! -f "$name" ]; then
    echo "not a regular file"
    return 1
  fi
  owner=$(stat -c %u -- "$name")
  if [ "$owner" != "$EUID" ]; then
    echo "it belongs to uid $owner, not to the caller (uid $EUID)"
    return 1
  fi
}
