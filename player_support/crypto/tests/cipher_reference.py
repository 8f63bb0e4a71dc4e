# The playlist and buffer cipher written independently of our C++: hashlib's MD5,
# RC4 and base64 in Python. Reads [[name, text], ...] as JSON on standard input and
# prints the enciphered texts as a JSON list.
import base64, hashlib, json, sys
def rc4(key, data):
    s = list(range(256)); j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256; s[i], s[j] = s[j], s[i]
    i = j = 0; out = bytearray()
    for b in data:
        i = (i + 1) % 256; j = (j + s[i]) % 256; s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) % 256])
    return bytes(out)
def key(name):
    n = name.encode()
    return (hashlib.md5(n).hexdigest()[16:] + hashlib.md5(n[::-1]).hexdigest()[:16]).encode()
print(json.dumps([base64.b64encode(rc4(key(n), t.encode())).decode() for n, t in json.load(sys.stdin)]))
