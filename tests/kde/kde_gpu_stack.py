"""Quiverly on a headless KDE Plasma (KWin draws the window frames) loads no
GPU driver stack: its mappings read once its window is up and active.

Usage (inside headless-kde):
  kde_gpu_stack.py QUIVERLY PROBE FAKE_INPUT IDLE_PROBE GPU_STACK_LIBRARIES ARTIFACTS"""

import subprocess
import sys
import time

from kde_e2e import Run


def main():
    quiverly, probe, fake_input, idle_probe, gpu_stack_libraries, artifacts = sys.argv[1:7]
    run = Run(quiverly, probe, fake_input, idle_probe, artifacts)
    try:
        # A moment for the first frame to be drawn once the window is active.
        time.sleep(0.5)
        check = subprocess.run([gpu_stack_libraries, str(run.quiverly.pid)], capture_output=True, text=True)
    finally:
        run.end()
    if check.returncode == 0:
        print('ok    no GPU driver stack mapped', flush=True)
        return 0
    print('FAIL  GPU driver stack mapped (status %d):\n%s%s' % (check.returncode, check.stdout, check.stderr),
          flush=True)
    return 1


if __name__ == '__main__':
    sys.exit(main())
