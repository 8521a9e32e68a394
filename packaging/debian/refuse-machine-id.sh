# Sourced by build-deb.sh and build-rpm.sh: refuse_machine_id TOOL ADMIN CONFIG
# fails the build when CONFIG holds a machine identifier, as the helper's
# reader takes the file (any spelling of the key it accepts, such as
# "machine\u0049d"): one package goes to every machine, and they would all
# report the same one. ADMIN is a tolvane-admin that runs here; a CONFIG it
# cannot read or parse fails the build too.
refuse_machine_id() {
  status=0
  "$2" config has-machine-id "$3" > /dev/null || status=$?
  case $status in
    0)
      echo "$1: $3 holds a \"machineId\", which every machine given this package would report;" \
        "leave it out: each machine gets its own when the package is installed" >&2
      exit 1 ;;
    1) ;;
    *)
      echo "$1: cannot tell whether $3 holds a \"machineId\" (see above; $2 must run here)" >&2
      exit 1 ;;
  esac
}
