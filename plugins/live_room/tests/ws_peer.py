#!/usr/bin/python3
# An independent WebSocket peer (python3-websockets) for the speech recognizer tests.
# Usage: ws_peer.py <port-file> [<cert.pem> <key.pem>]
# Listens on 127.0.0.1 (TLS when a certificate is given), writes its port into
# <port-file>, serves one connection: prints every received message as
# "text <hex>" or "binary <hex>", answers "EOS" with the text "peer-result", and ends
# when that connection ends (or after 20 s).
import asyncio
import os
import ssl
import sys

import websockets


async def main():
    port_file = sys.argv[1]
    context = None
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    done = asyncio.Event()

    async def handler(ws, path=None):
        try:
            async for message in ws:
                if isinstance(message, str):
                    print("text " + message.encode().hex(), flush=True)
                    if message == "EOS":
                        await ws.send("peer-result")
                        await asyncio.sleep(0.3)
                        break
                else:
                    print("binary " + message.hex(), flush=True)
        finally:
            done.set()

    async with websockets.serve(handler, "127.0.0.1", 0, ssl=context, max_size=None) as server:
        port = server.sockets[0].getsockname()[1]
        with open(port_file + ".tmp", "w") as f:
            f.write(str(port))
        os.rename(port_file + ".tmp", port_file)
        try:
            await asyncio.wait_for(done.wait(), 20)
        except asyncio.TimeoutError:
            print("timeout", flush=True)


asyncio.run(main())
