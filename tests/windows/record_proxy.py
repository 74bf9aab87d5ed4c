#!/usr/bin/env python3
"""A TCP relay in front of the image service that keeps what the program sends: each
connection's bytes from the client go to OUT-DIR/request-N, unchanged, and everything is
passed on both ways. Prints its port (the OS picks it) as the first line.

    record_proxy.py SERVICE-PORT OUT-DIR
"""
import os
import socket
import sys
import threading


def pump(source, target, keep=None):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            if keep:
                keep.write(data)
                keep.flush()
            target.sendall(data)
    except OSError:
        pass
    finally:
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve(client, number, service_port, out_dir):
    with client, socket.create_connection(("127.0.0.1", service_port)) as service, \
            open(os.path.join(out_dir, f"request-{number}"), "wb") as keep:
        up = threading.Thread(target=pump, args=(client, service, keep))
        up.start()
        pump(service, client)
        up.join()


def main():
    service_port, out_dir = int(sys.argv[1]), sys.argv[2]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    number = 0
    while True:
        client, _ = listener.accept()
        number += 1
        threading.Thread(target=serve, args=(client, number, service_port, out_dir),
                         daemon=True).start()


main()
