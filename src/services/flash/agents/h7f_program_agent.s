# H7F program agent: copies a target-RAM buffer into the main array or the
# shadow row, one programming operation per flash page.
#
# In:  r3 = parameter block, r4 = destination in flash, r5 = byte count,
#      r6 = source in target RAM, r7 = routine to call while waiting, -1 for
#      none (r8 is not used)
# Out: r3 = 0, 0x100 destination or count not a multiple of 8 or source not
#      a multiple of 4, 0x200 range in neither the shadow row nor the main
#      array, 0x300 module busy, 0x400 PEG clear after programming a page.
# Image 576 bytes, stop word at 556, own frame 48 bytes; the link register
# goes into the caller's linkage area (SP + 4).

        .include "h7f_agent.inc"

        .set FRAME, 48
        .set R_MISALIGNED, 0x100
        .set R_NOT_IN_FLASH, 0x200
        .set R_PROGRAM_FAILED, 0x400

        .text
        .globl  h7f_program_agent
h7f_program_agent:
        stwu    r1, -FRAME(r1)
        mflr    r0
        stw     r0, FRAME + 4(r1)
        stmw    r24, 16(r1)             # r24..r31
        mr      r31, r3                 # r31 = parameter block
        mr      r29, r4                 # r29 = destination
        mr      r28, r6                 # r28 = source
        mr      r26, r7                 # r26 = wait routine

        li      r3, R_MISALIGNED
        or      r0, r4, r5
        andi.   r0, r0, 7
        bne     done
        andi.   r0, r6, 3
        bne     done

        # Region test, unsigned: base <= dest < base + size, count <= size
        # and dest + count <= base + size; the shadow row first.
        .macro  in_region base_word, size_word, no
        lwz     r9, \base_word(r31)
        lwz     r10, \size_word(r31)
        add     r11, r9, r10            # region end
        add     r12, r4, r5             # range end
        cmplw   r4, r9
        blt     \no
        cmplw   r4, r11
        bge     \no
        cmplw   r5, r10
        bgt     \no
        cmplw   r12, r11
        bgt     \no
        .endm
        li      r24, 0                  # r24 = 1 for the main array
        in_region P_SHADOW, P_SSIZE, 1f
        b       2f
1:      li      r24, 1
        li      r3, R_NOT_IN_FLASH
        in_region P_MAIN, P_MSIZE, done
2:
        add     r27, r4, r5             # r27 = end of the destination range
        li      r3, 0
        cmpwi   r5, 0
        beq     done

        # Busy: program or erase already running, except a suspended erase
        # when the range lies in the main array.
        lwz     r30, P_REGS(r31)        # r30 = register base
        lwz     r0, MCR(r30)
        andi.   r9, r0, PGM | ERS
        beq     3f
        li      r3, R_BUSY
        andi.   r9, r0, PEAS | PGM | ERS | ESUS | EHV
        cmplwi  r9, ERS | ESUS
        bne     done
        cmpwi   r24, 0
        beq     done
3:      andi.   r9, r0, RWE | EER
        beq     4f
        lwz     r9, P_SHADOW(r31)
        lwz     r9, SHADOW_PROBE(r9)
4:
        mcr_set r30, r0, PGM
        lwz     r0, P_REV(r31)          # page: 32 bytes for revision A, else 16
        li      r25, 31                 # r25 = page mask
        cmpwi   r0, 0
        beq     5f
        li      r25, 15
5:
        # One double word at a time; a full page or the last double word
        # starts a programming operation.
6:      lwz     r0, 0(r28)
        lwz     r9, 4(r28)
        stw     r0, 0(r29)
        stw     r9, 4(r29)
        addi    r28, r28, 8
        addi    r29, r29, 8
        and.    r0, r29, r25
        beq     7f
        cmplw   r29, r27
        bne     6b
7:
        mcr_set r30, r0, EHV
8:      lwz     r0, MCR(r30)
        andi.   r0, r0, DONE
        bne     9f
        cmpwi   r26, -1
        beq     8b
        mtctr   r26
        bctrl
        b       8b
9:      lwz     r9, MCR(r30)
        rlwinm  r0, r9, 0, 18, 15       # AND 0xFFFF3FFF
        rlwinm  r0, r0, 0, 0, 30        # EHV off
        stw     r0, MCR(r30)
        li      r3, R_PROGRAM_FAILED
        andi.   r9, r9, PEG
        beq     10f
        li      r3, 0
        cmplw   r29, r27
        bne     6b
10:
        mcr_clear r30, r0, 4            # PGM off
        # Bus interface: toggle bit 0 of BIUCR, then restore it.
        lwz     r10, BIUCR(r30)
        rlwinm  r0, r10, 0, 0, 30
        stw     r0, BIUCR(r30)
        ori     r0, r10, 1
        stw     r0, BIUCR(r30)
        stw     r10, BIUCR(r30)

done:
        mr      r12, r31
        lmw     r24, 16(r1)
        lwz     r0, FRAME + 4(r1)
        mtlr    r0
        addi    r1, r1, FRAME
        agent_tail h7f_program_agent, 556, r12, "h7f-prog-v01"
