"""An SMTP server for the mail tests, on aiosmtpd (run with /usr/bin/python3).

Listens on 127.0.0.1 at the port given and writes every message it accepts as
<dir>/msg-<n>.eml with its envelope in <dir>/msg-<n>.env and its attachments decoded in <dir>/msg-<n>.att/ (sender on the first line, one
recipient per line after it). Every connection adds a line to <dir>/connections, so a test
can tell that a failure was not retried. Writes <dir>/ready once it listens.

  --tls starttls|implicit --cert C --key K   STARTTLS offered (and required), or TLS from
                                             the first byte
  --auth USER:PASSWORD                       a login is required (PLAIN and LOGIN)
  --refuse ADDRESS                           RCPT TO this address gets 550
  --close-on-data                            the connection is dropped when DATA comes
"""

import argparse
import asyncio
import email
import os
import ssl

from aiosmtpd.smtp import SMTP, AuthResult


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--dir", required=True)
    p.add_argument("--tls", choices=["starttls", "implicit"])
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--auth")
    p.add_argument("--refuse")
    p.add_argument("--close-on-data", action="store_true")
    args = p.parse_args()
    out = args.dir
    count = [0]

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if args.refuse and address.lower() == args.refuse.lower():
                return "550 5.1.1 <%s>: Recipient address rejected" % address
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            count[0] += 1
            base = os.path.join(out, "msg-%d" % count[0])
            with open(base + ".eml", "wb") as f:
                f.write(envelope.original_content or envelope.content)
            # The attachments as an independent reader decodes them: <base>.att/<name>.
            message = email.message_from_bytes(envelope.original_content or envelope.content)
            for part in message.walk():
                name = part.get_filename()
                if name:
                    os.makedirs(base + ".att", exist_ok=True)
                    with open(os.path.join(base + ".att", name), "wb") as f:
                        f.write(part.get_payload(decode=True))
            with open(base + ".env", "w") as f:
                f.write("\n".join([envelope.mail_from] + envelope.rcpt_tos) + "\n")
            return "250 Message accepted for delivery"

    def authenticator(server, session, envelope, mechanism, auth_data):
        user, _, password = args.auth.partition(":")
        ok = (auth_data.login or b"").decode() == user and \
            (auth_data.password or b"").decode() == password
        return AuthResult(success=ok, handled=False)

    class Peer(SMTP):
        def connection_made(self, transport):
            # STARTTLS calls this again on the same protocol: one connection is counted once.
            if not getattr(self, "_counted", False):
                self._counted = True
                with open(os.path.join(out, "connections"), "a") as f:
                    f.write("connection\n")
            super().connection_made(transport)

        async def smtp_DATA(self, arg):
            if args.close_on_data:
                self.transport.close()
                return
            return await super().smtp_DATA(arg)

    context = None
    if args.tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    def factory():
        kwargs = dict(hostname="peer.test", decode_data=False)
        if args.tls == "starttls":
            kwargs.update(tls_context=context, require_starttls=True)
        if args.auth:
            kwargs.update(authenticator=authenticator, auth_required=True,
                          auth_require_tls=args.tls is not None)
        return Peer(Handler(), **kwargs)

    async def serve():
        ssl_context = context if args.tls == "implicit" else None
        server = await asyncio.get_running_loop().create_server(
            factory, "127.0.0.1", args.port, ssl=ssl_context)
        with open(os.path.join(out, "ready"), "w") as f:
            f.write("ready\n")
        async with server:
            await server.serve_forever()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
