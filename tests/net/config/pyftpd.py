#!/usr/bin/env python3
# pyftpdlib as its users run it: one account, its folder as the root, plain
# FTP or explicit TLS (AUTH TLS) with the harness's certificate.
#
# pyftpd.py PORT ROOT USER PASSWORD [--tls CERT KEY] [--replace CHARS]
#
# --replace: the server stores a file whose name holds one of CHARS under the
# name with each of them replaced by "_", and answers as if it had kept the
# name it was sent (as servers that dislike some characters do).

import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer


def main(args):
    port, root, user, password = int(args[0]), args[1], args[2], args[3]
    rest = args[4:]
    cert = key = None
    replaced = ""
    while rest:
        if rest[0] == "--tls":
            cert, key, rest = rest[1], rest[2], rest[3:]
        elif rest[0] == "--replace":
            replaced, rest = rest[1], rest[2:]
        else:
            sys.exit("unknown argument " + rest[0])

    class RenamingFS(AbstractedFS):
        def open(self, filename, mode):
            if "w" in mode or "a" in mode:
                folder, name = os.path.split(filename)
                for c in replaced:
                    name = name.replace(c, "_")
                filename = os.path.join(folder, name)
            return AbstractedFS.open(self, filename, mode)

    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = TLS_FTPHandler if cert else FTPHandler
    if cert:
        handler.certfile = cert
        handler.keyfile = key
    handler.authorizer = authorizer
    handler.abstracted_fs = RenamingFS
    handler.banner = "pyftpdlib ready."
    # Every command and reply, for the tests' failure messages.
    config_logging(level=logging.DEBUG)
    server = FTPServer(("127.0.0.1", port), handler)
    server.max_cons = 64
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1:])
