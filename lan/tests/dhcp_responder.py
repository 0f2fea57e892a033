#!/usr/bin/python3
"""A scripted DHCP server for the client's tests.

Usage: dhcp_responder.py MODE LOG [IFACE]

Listens on IFACE (default br0) for client messages and logs each as one JSON
line in LOG: {"t": seconds (its arrival, since the start), "type": n, "xid": n,
"opts": [codes], "req": ip, "server": ip}. Writes {"ready": true, "start":
seconds since the epoch} once it listens. Replies by MODE:
  silent          no replies at all
  no-lease-time   OFFER, then an ACK without option 51 and three DNS servers
  ignored-offers  1st DISCOVER: OFFER with xid 11; 2nd: OFFER without option
                  54; later: a proper OFFER (.99) and ACK
  nak             first REQUEST gets a NAK, the next conversation an ACK
"""
import json
import sys
import time

from scapy.all import BOOTP, DHCP, IP, UDP, AsyncSniffer, Ether, conf, get_if_hwaddr, sendp

conf.verb = 0
MODE, LOG = sys.argv[1], sys.argv[2]
IFACE = sys.argv[3] if len(sys.argv) > 3 else "br0"
SERVER = "192.168.1.1"
START = time.time()
state = {"discovers": 0, "requests": 0}


def log(entry):
    with open(LOG, "a") as f:
        f.write(json.dumps(entry) + "\n")


def opt(pkt, name):
    for o in pkt[DHCP].options:
        if isinstance(o, tuple) and o[0] == name:
            return o[1]
    return None


def reply(pkt, msg_type, yiaddr, xid=None, server_id=True, lease=True, dns=("192.168.1.1",)):
    options = [("message-type", msg_type)]
    if server_id:
        options.append(("server_id", SERVER))
    if msg_type != "nak":
        options += [("subnet_mask", "255.255.255.0"), ("router", SERVER), ("name_server",) + tuple(dns)]
        if lease:
            options.append(("lease_time", 600))
    options.append("end")
    frame = (Ether(src=get_mac(), dst=pkt[Ether].src) /
             IP(src=SERVER, dst="255.255.255.255") / UDP(sport=67, dport=68) /
             BOOTP(op=2, xid=pkt[BOOTP].xid if xid is None else xid, yiaddr=yiaddr,
                   siaddr=SERVER, chaddr=pkt[BOOTP].chaddr) /
             DHCP(options=options))
    sendp(frame, iface=IFACE)
    log({"t": time.time() - START, "sent": msg_type, "yiaddr": yiaddr, "xid": frame[BOOTP].xid})


_mac = []


def get_mac():
    if not _mac:
        _mac.append(get_if_hwaddr(IFACE))
    return _mac[0]


def handle(pkt):
    if DHCP not in pkt or pkt[BOOTP].op != 1:
        return
    mtype = opt(pkt, "message-type")
    codes = []
    raw = bytes(pkt[DHCP])
    i = 0
    while i < len(raw) and raw[i] != 255:
        if raw[i] == 0:
            i += 1
            continue
        codes.append(raw[i])
        i += 2 + raw[i + 1]
    # The capture's own time stamp: when the frame arrived, not when this
    # process (slow on a busy machine) came round to it.
    log({"t": float(pkt.time) - START, "type": mtype, "xid": pkt[BOOTP].xid, "opts": codes,
         "req": opt(pkt, "requested_addr"), "server": opt(pkt, "server_id"),
         "ttl": pkt[IP].ttl, "len": pkt[IP].len})
    if MODE == "silent":
        return
    if mtype == 1:
        state["discovers"] += 1
        n = state["discovers"]
        if MODE == "no-lease-time":
            reply(pkt, "offer", "192.168.1.60")
        elif MODE == "ignored-offers":
            if n == 1:
                reply(pkt, "offer", "192.168.1.77", xid=11)
            elif n == 2:
                reply(pkt, "offer", "192.168.1.88", server_id=False)
            else:
                reply(pkt, "offer", "192.168.1.99")
        elif MODE == "nak":
            reply(pkt, "offer", "192.168.1.50" if n == 1 else "192.168.1.51")
    elif mtype == 3:
        state["requests"] += 1
        req = opt(pkt, "requested_addr")
        if MODE == "no-lease-time":
            reply(pkt, "ack", req, lease=False, dns=("10.0.0.1", "10.0.0.2", "10.0.0.3"))
        elif MODE == "ignored-offers":
            reply(pkt, "ack", req)
        elif MODE == "nak":
            if state["requests"] == 1:
                reply(pkt, "nak", "0.0.0.0")
            else:
                reply(pkt, "ack", req)


sniffer = AsyncSniffer(iface=IFACE, filter="udp and dst port 67", prn=handle, store=False)
sniffer.start()
time.sleep(0.5)
log({"ready": True, "start": START})
while True:
    time.sleep(1)
