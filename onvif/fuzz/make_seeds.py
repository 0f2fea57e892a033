#!/usr/bin/env python3
"""Writes the seed corpora of the two fuzz targets.

  make_seeds.py NK_CAMERA_EXE

The response seeds are real answers of nk-camera (captured over HTTP with a
digest token computed here), prefixed with the byte that selects the
operation in fuzz_response.cpp; the ProbeMatches seed is a typical answer.
"""
import base64, datetime, hashlib, os, socket, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
OPS = [  # (selector, path, body element, namespace)
    (0, "/onvif/device_service", "tds:GetCapabilities", "http://www.onvif.org/ver10/device/wsdl",
     "<tds:Category>All</tds:Category>"),
    (1, "/onvif/media_service", "trt:GetProfiles", "http://www.onvif.org/ver10/media/wsdl", ""),
    (2, "/onvif/device_service", "tds:GetDeviceInformation", "http://www.onvif.org/ver10/device/wsdl", ""),
    (3, "/onvif/media_service", "trt:GetVideoSources", "http://www.onvif.org/ver10/media/wsdl", ""),
    # SetPreset and CreatePresetTour first, so the lists that follow are not empty.
    (8, "/onvif/ptz_service", "tptz:SetPreset", "http://www.onvif.org/ver20/ptz/wsdl",
     "<tptz:ProfileToken>Profile_1</tptz:ProfileToken><tptz:PresetToken>preset1</tptz:PresetToken>"),
    (None, "/onvif/ptz_service", "tptz:CreatePresetTour", "http://www.onvif.org/ver20/ptz/wsdl",
     "<tptz:ProfileToken>Profile_1</tptz:ProfileToken>"),
    (5, "/onvif/ptz_service", "tptz:GetNodes", "http://www.onvif.org/ver20/ptz/wsdl", ""),
    (6, "/onvif/ptz_service", "tptz:GetPresets", "http://www.onvif.org/ver20/ptz/wsdl",
     "<tptz:ProfileToken>Profile_1</tptz:ProfileToken>"),
    (7, "/onvif/ptz_service", "tptz:GetPresetTours", "http://www.onvif.org/ver20/ptz/wsdl",
     "<tptz:ProfileToken>Profile_1</tptz:ProfileToken>"),
    (10, "/onvif/device_service", "tds:GetSystemDateAndTime", "http://www.onvif.org/ver10/device/wsdl", ""),
    # The vendor extension's default namespace (NK_ONVIF_EXT_WSDL_NS).
    (9, "/onvif/onvif_ext", "ns2:GetPatterns", "http://www.ptzext.org/ver10/wsdl",
     "<ns2:ProfileToken>Profile_1</ns2:ProfileToken>"),
]


def request(port, path, element, ns, inner):
    nonce = os.urandom(20)
    created = datetime.datetime.utcnow().strftime("%Y-%m-%dT%H:%M:%SZ")
    digest = base64.b64encode(hashlib.sha1(nonce + created.encode() + b"secret").digest()).decode()
    prefix = element.split(":")[0]
    body = (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope"'
        ' xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"'
        ' xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"'
        f' xmlns:{prefix}="{ns}"><SOAP-ENV:Header><wsse:Security><wsse:UsernameToken>'
        "<wsse:Username>admin</wsse:Username>"
        '<wsse:Password Type="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest">'
        f"{digest}</wsse:Password>"
        f"<wsse:Nonce>{base64.b64encode(nonce).decode()}</wsse:Nonce>"
        f"<wsu:Created>{created}</wsu:Created></wsse:UsernameToken></wsse:Security></SOAP-ENV:Header>"
        f"<SOAP-ENV:Body><{element}>{inner}</{element}></SOAP-ENV:Body></SOAP-ENV:Envelope>"
    ).encode()
    head = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            "Content-Type: application/soap+xml; charset=utf-8\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(head + body)
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return answer
            answer += chunk


def main():
    exe = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        port_file = os.path.join(tmp, "port")
        cam = subprocess.Popen([exe, "--address", "127.0.0.1", "--port", "0", "--http-port", "0",
                                "--discovery", "0", "--user", "admin", "--password", "secret",
                                "--port-file", port_file], stdout=subprocess.DEVNULL)
        try:
            for _ in range(300):
                if os.path.exists(port_file):
                    break
                time.sleep(0.01)
            port = int(open(port_file).read())
            for sel, path, element, ns, inner in OPS:
                answer = request(port, path, element, ns, inner)
                if sel is None:
                    continue
                name = element.split(":")[1]
                with open(os.path.join(HERE, "corpus_response", name), "wb") as f:
                    f.write(bytes([sel]) + answer)
        finally:
            cam.kill()
            cam.wait()
    probe_matches = open(os.path.join(HERE, "probe_matches.xml"), "rb").read()
    with open(os.path.join(HERE, "corpus_response", "ProbeMatches"), "wb") as f:
        f.write(bytes([4]) + probe_matches)
    xaddrs = {
        "plain": "http://192.168.1.64/onvif/device_service",
        "port_and_ipv6": "http://192.168.1.64:8000/onvif/device_service http://[fe80::1]:8000/onvif/device_service",
        "no_onvif": "http://192.168.1.64/device_service",
        "long_host": "http://192.168.100.100.100:80/onvif/device_service",
        "colon_no_digits": "http://10.0.0.7:/onvif/x",
    }
    for name, text in xaddrs.items():
        with open(os.path.join(HERE, "corpus_xaddrs", name), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
