# A connection for the role's tests: a "host" is a directory tree on this
# machine, and everything runs chrooted into it (the test makes each one an
# overlay of a system root inside a private mount namespace).
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = """
name: tolvane_root
short_description: run tasks chrooted into a directory tree on the controller
description:
  - Each host is a directory (ansible_host) holding a root file system; commands run as
    C(chroot ROOT /bin/sh -c CMD), and files are copied in and out through the tree.
author: Tolvane
options:
  remote_addr:
    description: The root directory.
    default: inventory_hostname
    vars:
      - name: inventory_hostname
      - name: ansible_host
"""

import os
import subprocess

from ansible.errors import AnsibleError
from ansible.module_utils.common.text.converters import to_bytes
from ansible.plugins.connection import ConnectionBase


class Connection(ConnectionBase):
    transport = "tolvane_root"
    has_pipelining = True
    default_user = "root"

    def _root(self):
        root = self.get_option("remote_addr")
        if not os.path.isdir(os.path.join(root, "bin")):
            raise AnsibleError("%s is not a root file system" % root)
        return root

    def _connect(self):
        self._connected = True
        return self

    def exec_command(self, cmd, in_data=None, sudoable=False):
        super(Connection, self).exec_command(cmd, in_data=in_data, sudoable=sudoable)
        p = subprocess.Popen(["chroot", self._root(), "/bin/sh", "-c", cmd],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = p.communicate(in_data)
        return p.returncode, out, err

    # Files go through chroot too, so that a path is the tree's own and a
    # link in the tree resolves as the tree's programs resolve it.
    def put_file(self, in_path, out_path):
        super(Connection, self).put_file(in_path, out_path)
        with open(to_bytes(in_path), "rb") as f:
            p = subprocess.run(["chroot", self._root(), "/bin/sh", "-c", 'cat > "$0"', out_path],
                               stdin=f, stderr=subprocess.PIPE)
        if p.returncode != 0:
            raise AnsibleError("put %s: %s" % (out_path, p.stderr.decode(errors="replace")))

    def fetch_file(self, in_path, out_path):
        super(Connection, self).fetch_file(in_path, out_path)
        with open(to_bytes(out_path), "wb") as f:
            p = subprocess.run(["chroot", self._root(), "/bin/cat", "--", in_path], stdout=f,
                               stderr=subprocess.PIPE)
        if p.returncode != 0:
            raise AnsibleError("fetch %s: %s" % (in_path, p.stderr.decode(errors="replace")))

    def close(self):
        self._connected = False
