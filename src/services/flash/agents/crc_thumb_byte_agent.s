@ Block CRC-32 agent, ARM Thumb, byte-wise (for cores that read flash only
@ in bytes).
@
@ In:  r0 = CRC table (256 words), r1 = block start, r2 = block end,
@      r3 = running CRC (0xFFFFFFFF), r6 = 0xFF
@ Out: r3 = running CRC (not complemented)
@ Loops while r1 < r2 (signed). The last instruction is the stop.
@ 22 bytes.

        .syntax unified
        .thumb
        .text
        .globl  flash_crc_agent_thumb_byte
flash_crc_agent_thumb_byte:
1:      ldrb    r5, [r1]
        adds    r1, r1, #1
        eors    r5, r3
        ands    r5, r6
        lsls    r5, r5, #2
        ldr     r5, [r0, r5]
        lsrs    r3, r3, #8
        eors    r3, r5
        cmp     r1, r2
        blt     1b
        b       .                       @ stop
