// Block CRC-32 agent, 64-bit ARM.
//
// In:  x0 = block start, x1 = block size in bytes, x2 = CRC table (256 words)
// Out: w0 = running CRC (not complemented); the agent presets it itself
// Counts bytes up to x1. The last instruction is the stop.
// 60 bytes.

        .text
        .globl  flash_crc_agent_a64
flash_crc_agent_a64:
        mov     w3, #-1                 // CRC preset
        mov     x4, xzr                 // bytes done
        cmp     x4, x1
        b.hs    2f
1:      ldrb    w5, [x0, x4]
        eor     w5, w5, w3
        and     w5, w5, #0xff
        ldr     w5, [x2, w5, uxtw #2]
        eor     w3, w5, w3, lsr #8
        add     x4, x4, #1
        cmp     x4, x1
        b.lo    1b
2:      mov     w0, w3
        nop
        b       .                       // stop
