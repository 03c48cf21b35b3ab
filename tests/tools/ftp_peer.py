#!/usr/bin/python3
"""A real FTP server (pyftpdlib) on 127.0.0.1 for the remote-archive tests.

  ftp_peer.py --root DIR --user U --password P [--drop PREFIX] [--refuse-data] [--tls CERT]
              [--dos] [--trickle PREFIX] [--trickle-list] [--endless-list] [--answer-500 WHAT]
              [--refuse-store PREFIX]

Listens on a free port and prints it as the first line of standard output, then serves until
it is terminated. Listings are Unix style, as most servers send them; --dos sends them in the
MS-DOS style. --drop PREFIX breaks off every download of a file whose name begins with PREFIX
half-way; --refuse-data refuses every data connection; --tls CERT (certificate and key in one
PEM file) requires explicit TLS. --trickle PREFIX sends every download of a file whose name
begins with PREFIX two bytes at a time, a second or two apart; --trickle-list sends listings
so; --endless-list sends listings that never end; --answer-500 WHAT answers WHAT (a command,
or "greeting" for the first line) with "500 Line too long"; --refuse-store PREFIX refuses every
upload of a file whose name begins with PREFIX.
"""
import argparse
import io
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import (BufferedIteratorProducer, FTPHandler, FileProducer,
                                ThrottledDTPHandler)
from pyftpdlib.servers import FTPServer


class DosFS(AbstractedFS):
    def format_list(self, basedir, listing, ignore_err=True):
        for name in listing:
            path = os.path.join(basedir, name)
            try:
                st = self.lstat(path)
            except OSError:
                if ignore_err:
                    continue
                raise
            when = time.strftime('%m-%d-%y  %I:%M%p', time.localtime(st.st_mtime))
            if self.isdir(path):
                line = '%s       <DIR>          %s\r\n' % (when, name)
            else:
                line = '%s %20d %s\r\n' % (when, st.st_size, name)
            yield line.encode('utf8', self.cmd_channel.unicode_errors)


class TrickleDTP(ThrottledDTPHandler):
    """Sends as fast as it can, unless the command channel asks for a trickle."""

    def send(self, data):
        if getattr(self.cmd_channel, 'trickling', False):
            sent = super(ThrottledDTPHandler, self).send(data[:2])
            self._throttle_bandwidth(sent, 2)
            return sent
        return super().send(data)


def endless_listing():
    i = 0
    while True:
        yield ('12-15-26  09:30AM                 1234 FTP%07d.ZIP\r\n' % i).encode()
        i += 1


def handler_class(args):
    base = FTPHandler
    if args.tls:
        from pyftpdlib.handlers import TLS_FTPHandler
        base = TLS_FTPHandler

    class Handler(base):
        trickling = False

        def handle(self):
            if args.answer_500 == 'greeting':
                self.push('500 Line too long\r\n')
                self.close_when_done()
                return
            base.handle(self)

        def pre_process_command(self, line, cmd, arg):
            if args.answer_500 and cmd == args.answer_500.upper():
                self.respond('500 Line too long')
                return
            base.pre_process_command(self, line, cmd, arg)

        def ftp_LIST(self, path):
            self.trickling = args.trickle_list
            if args.endless_list:
                self.push_dtp_data(BufferedIteratorProducer(endless_listing()), isproducer=True,
                                   cmd='LIST')
                return path
            return base.ftp_LIST(self, path)

        def ftp_RETR(self, file):
            self.trickling = bool(args.trickle) and os.path.basename(file).upper().startswith(
                args.trickle.upper())
            if args.drop and os.path.basename(file).upper().startswith(args.drop.upper()):
                with open(file, 'rb') as f:
                    data = f.read()

                class Broken(io.BytesIO):
                    def read(self_, n=-1):
                        chunk = io.BytesIO.read(self_, n)
                        if not chunk:
                            raise OSError('connection dropped')
                        return chunk

                fd = Broken(data[:len(data) // 2])
                fd.name = file
                producer = FileProducer(fd, self._current_type)
                self.push_dtp_data(producer, isproducer=True, file=fd, cmd='RETR')
                return file
            return base.ftp_RETR(self, file)

        def ftp_STOR(self, file, mode='w'):
            if args.refuse_store and os.path.basename(file).upper().startswith(
                    args.refuse_store.upper()):
                self.respond('451 The file cannot be written.')
                return
            return base.ftp_STOR(self, file, mode)

        def refuse(self, line):
            self.respond("425 Can't open data connection.")

        if args.refuse_data:
            ftp_PASV = refuse
            ftp_EPSV = refuse
            ftp_PORT = refuse
            ftp_EPRT = refuse

    if args.tls:
        Handler.certfile = args.tls
        Handler.tls_control_required = True
        Handler.tls_data_required = True
    if args.dos:
        Handler.abstracted_fs = DosFS
    if not args.tls:
        Handler.dtp_handler = TrickleDTP
    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--user', required=True)
    parser.add_argument('--password', required=True)
    parser.add_argument('--drop')
    parser.add_argument('--refuse-data', action='store_true')
    parser.add_argument('--dos', action='store_true')
    parser.add_argument('--tls')
    parser.add_argument('--trickle')
    parser.add_argument('--trickle-list', action='store_true')
    parser.add_argument('--endless-list', action='store_true')
    parser.add_argument('--answer-500')
    parser.add_argument('--refuse-store')
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm='elradfmwMT')
    handler = handler_class(args)
    handler.authorizer = authorizer
    handler.banner = 'ready'
    import logging
    logging.basicConfig(level=logging.CRITICAL)
    server = FTPServer(('127.0.0.1', 0), handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    sys.exit(main())
