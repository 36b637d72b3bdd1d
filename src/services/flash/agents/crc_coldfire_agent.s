| Block CRC-32 agent, ColdFire (assembled for the MCF5208 instruction set).
|
| In:  d0 = running CRC (0xFFFFFFFF), d3 = 0xFF, a0 = CRC table (256 words),
|      a1 = block start, a2 = block end
| Out: d0 = running CRC (not complemented)
| Reads 16-bit half-words (big-endian: the high byte comes first) while
| a2 > a1 (signed). The last instruction is the stop.
| 44 bytes.

        .text
        .globl  flash_crc_agent_coldfire
flash_crc_agent_coldfire:
        moveq   #0, %d1                 | upper half of d1 stays clear
        cmpa.l  %a1, %a2
        ble.s   2f
1:      move.w  (%a1)+, %d1
        move.l  %d1, %d2
        lsr.l   #8, %d2                 | first byte
        eor.l   %d0, %d2
        and.l   %d3, %d2
        move.l  (0, %a0, %d2.l*4), %d2
        lsr.l   #8, %d0
        eor.l   %d2, %d0
        move.l  %d1, %d2                | second byte
        eor.l   %d0, %d2
        and.l   %d3, %d2
        move.l  (0, %a0, %d2.l*4), %d2
        lsr.l   #8, %d0
        eor.l   %d2, %d0
        cmpa.l  %a1, %a2
        bgt.s   1b
2:      nop                             | stop
