@ Block CRC-32 agent, ARM Thumb.
@
@ In:  r0 = CRC table (256 words), r1 = block start, r2 = block end,
@      r3 = running CRC (0xFFFFFFFF), r6 = 0xFF
@ Out: r3 = running CRC (not complemented)
@ Reads 16-bit half-words while r1 < r2 (signed) and takes their two bytes in
@ address order; the big-endian variant differs only in the extracting
@ instructions at offsets 4 and 18. The last instruction is the stop.
@ 38 bytes.

        .syntax unified
        .thumb
        .text
        .globl  flash_crc_agent_thumb
flash_crc_agent_thumb:

        .macro  crc_step
        eors    r5, r3
        ands    r5, r6
        lsls    r5, r5, #2
        ldr     r5, [r0, r5]
        lsrs    r3, r3, #8
        eors    r3, r5
        .endm

1:      ldrh    r4, [r1]
        adds    r1, r1, #2
        .ifdef  BIG_ENDIAN_VARIANT
        lsrs    r5, r4, #8
        .else
        adds    r5, r4, #0
        .endif
        crc_step
        .ifdef  BIG_ENDIAN_VARIANT
        adds    r5, r4, #0
        .else
        lsrs    r5, r4, #8
        .endif
        crc_step
        cmp     r1, r2
        blt     1b
        b       .                       @ stop
