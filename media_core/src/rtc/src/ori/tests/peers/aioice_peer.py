"""An aioice agent against the first-generation transport.

check KEY HEX...        parse each STUN message with the key (integrity and
                        fingerprint checked); prints "ok <class>" per message.
controlling INFO ANSWER [gather]
                        a controlling agent on 127.0.0.1 (with "gather": on
                        the addresses aioice gathers itself, for a run inside
                        a network namespace of the test's own): writes
                        "ufrag pwd port host" to INFO, waits for "ufrag pwd
                        port [host]" in ANSWER, runs its checks, sends one datagram,
                        expects one back and prints "received <hex>".
"""
import asyncio
import os
import sys

import aioice
from aioice import stun


def check(key, messages):
    for text in messages:
        msg = stun.parse_message(bytes.fromhex(text), integrity_key=key.encode())
        print("ok", msg.message_class.name)


async def controlling(info_path, answer_path, gather):
    if not gather:
        # Loopback only: no host interface is ever used.
        aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]
    conn = aioice.Connection(ice_controlling=True, components=1, use_ipv4=True, use_ipv6=False)
    await conn.gather_candidates()
    cand = conn.local_candidates[0]
    with open(info_path + ".tmp", "w") as f:
        f.write("%s %s %d %s" % (conn.local_username, conn.local_password, cand.port, cand.host))
    os.rename(info_path + ".tmp", info_path)
    for _ in range(200):
        if os.path.exists(answer_path):
            break
        await asyncio.sleep(0.05)
    answer = open(answer_path).read().split()
    ufrag, pwd, port = answer[:3]
    host = answer[3] if len(answer) > 3 else "127.0.0.1"
    conn.remote_username = ufrag
    conn.remote_password = pwd
    await conn.add_remote_candidate(
        aioice.Candidate(foundation="1", component=1, transport="udp", priority=2130706431,
                         host=host, port=int(port), type="host"))
    await conn.add_remote_candidate(None)
    await asyncio.wait_for(conn.connect(), 10)
    print("connected", flush=True)
    await conn.send(b"hello from aioice")
    data = await asyncio.wait_for(conn.recv(), 5)
    print("received", data.hex(), flush=True)
    await conn.close()


if __name__ == "__main__":
    if sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3:])
    else:
        asyncio.run(controlling(sys.argv[2], sys.argv[3], sys.argv[4:5] == ["gather"]))
