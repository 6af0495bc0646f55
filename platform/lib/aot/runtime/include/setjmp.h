/* Freestanding stand-in: wasm-rt.h names jmp_buf in declarations only. */
typedef long jmp_buf[32];
