# Code generation of the stub, shared by the stub and the decoder benchmark that measures
# the decoder as the stub has it.
#
# Everything is built for size and for the i486 (no cmov, no SSE: Windows 95 machines),
# without unwind tables or a C runtime. The code that runs for every byte of output (the
# symbol loop, the window hand-over and match copies, the CRC) is built for speed with
# SFX_SPEED_FLAGS instead: -O3 without the padding that aligns functions and loops, which
# costs size and buys nothing measurable here. -O3 over -O2 decodes 3 to 5 % faster for
# about 700 bytes of code.
set(SFX_CODE_FLAGS -Os -march=i486 -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-stack-protector -fno-tree-loop-distribute-patterns -fno-ident -ffunction-sections
    -malign-data=abi -mpreferred-stack-boundary=2 -flto)
set(SFX_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics)
set(SFX_SPEED_FLAGS -O3 -mtune=generic -fno-align-functions -fno-align-jumps -fno-align-loops
    -fno-align-labels)
