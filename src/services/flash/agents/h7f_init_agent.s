# H7F initialise agent: reads the flash module's configuration from MCR and
# writes the array geometry into its parameter block (main array size and
# the low, mid and high block counts). MCR is only read, never written.
#
# In:  r3 = parameter block
# Out: r3 = 0x20 when the module is stopped (nothing else examined), else
#      bit 0 RWE set, bit 1 EER set, bit 2 MCR 0x1000 clear, bit 3 MCR 0x2000
#      clear.
# Image 304 bytes, stop word at 284, own frame 16 bytes.

        .include "h7f_agent.inc"

        .set FRAME, 16
        .set SIZE_UNIT, 0x40000         # main array size per SIZE step
        .set HIGH_BLOCK, 0x20000        # size of one high-space block

        .text
        .globl  h7f_init_agent
h7f_init_agent:
        stwu    r1, -FRAME(r1)
        mr      r12, r3                 # r12 = parameter block
        lwz     r9, P_REGS(r12)
        lwz     r10, MCR(r9)            # r10 = MCR
        li      r3, 0x20
        andi.   r0, r10, STOP
        bne     done

        # Error flags RWE/EER become result bits 0 and 1; a reported error is
        # settled by one read of the shadow row.
        rlwinm. r3, r10, 18, 30, 31     # (m >> 14) & 3
        beq     1f
        lwz     r11, P_SHADOW(r12)
        lwz     r0, SHADOW_PROBE(r11)
1:
        li      r0, 0
        stw     r0, P_NMID(r12)
        stw     r0, P_NHIGH(r12)
        not     r0, r10
        rlwinm  r0, r0, 22, 28, 29      # ((~m) >> 10) & 0xC
        or      r3, r3, r0

        # Low-space block count from LAS: 2 << las for 0..3, then 10, 12, 6;
        # LAS 7 leaves the word as it was downloaded.
        rlwinm  r11, r10, 12, 29, 31    # las = (m >> 20) & 7
        cmplwi  r11, 3
        bgt     2f
        li      r0, 2
        slw     r0, r0, r11
        b       3f
2:      cmplwi  r11, 4
        li      r0, 10
        beq     3f
        cmplwi  r11, 5
        li      r0, 12
        beq     3f
        cmplwi  r11, 6
        li      r0, 6
        bne     4f
3:      stw     r0, P_NLOW(r12)
4:
        # Small-array variant: a fixed 128 KB (4 low blocks) or 320 KB
        # (4 mid blocks) array.
        andis.  r0, r10, 0x1000
        beq     5f
        andis.  r0, r10, 0x0F00
        beq     6f
        lis     r0, 0x5                 # 0x50000
        stw     r0, P_MSIZE(r12)
        li      r0, 4
        stw     r0, P_NMID(r12)
        b       done
6:      lis     r0, 0x2                 # 0x20000
        stw     r0, P_MSIZE(r12)
        li      r0, 4
        stw     r0, P_NLOW(r12)
        b       done

        # Regular array: (SIZE + 1) * 256 KB; two mid blocks (four with MAS)
        # above 256 KB, 128 KB high blocks above 512 KB.
5:      rlwinm  r11, r10, 8, 28, 31     # SIZE = (m >> 24) & 0xF
        addi    r11, r11, 1
        slwi    r11, r11, 18            # * SIZE_UNIT
        stw     r11, P_MSIZE(r12)
        lis     r0, SIZE_UNIT@h
        cmplw   r11, r0
        ble     done
        andis.  r0, r10, 0x0001         # MAS
        li      r0, 2
        beq     7f
        li      r0, 4
7:      stw     r0, P_NMID(r12)
        lis     r0, (2 * SIZE_UNIT)@h
        cmplw   r11, r0
        ble     done
        subf    r0, r0, r11
        srwi    r0, r0, 17              # / HIGH_BLOCK
        stw     r0, P_NHIGH(r12)

done:
        addi    r1, r1, FRAME
        agent_tail h7f_init_agent, 284, r12, "h7f-init-v01"
