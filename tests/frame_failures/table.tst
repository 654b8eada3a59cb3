# The frame's argument, open and read failures, and ignored further
# arguments, for every tool: one case a line, tab-separated:
#   tool  status  standard output  standard error  result  arguments
# (\n ends a line in both outputs)
# run in a fresh copy of this directory (which also holds an empty
# directory "adir"). result is varpin's chr_index_SNP.txt afterwards:
# "kept" the previous result byte for byte (and no temporary file beside
# it), "new" expected_chr_index_SNP.txt, "-" for the other tools.
varpin	1	Lacking of input file(VCFfile or fastafile)!\n	Try 'varpin --help'.\n	kept	
varpin	1	Lacking of input file(VCFfile or fastafile)!\n	Try 'varpin --help'.\n	kept	align.tsv
varpin	1	Error happened in opening nope.tsv\n	varpin: nope.tsv: No such file or directory\n	kept	nope.tsv footprint.vcf
varpin	1	SAM_deal_2 读取结束 5\nError happened in opening no such.vcf\n	varpin: no such.vcf: No such file or directory\n	kept	align.tsv "no such.vcf"
varpin	1	Error happened in opening \n	varpin: : No such file or directory\n	kept	"" footprint.vcf
varpin	1	Error happened in reading adir\n	varpin: adir: Is a directory\n	kept	adir footprint.vcf
varpin	1	SAM_deal_2 读取结束 5\nError happened in reading adir\n	varpin: adir: Is a directory\n	kept	align.tsv adir
varpin	0	SAM_deal_2 读取结束 5\nVCF 读取结束\n	varpin: note: variants whose read is not in the alignment table, placed at site _0 (1; first at footprint.vcf:14): the VCF's CHROM must be a read name of the table (read/1 and read/2 for mates of a SAM, BAM or CRAM file)\n	new	align.tsv footprint.vcf third fourth
fragpull	1	Lacking of input file(fastafile or samfile)!\n	Try 'fragpull --help'.\n	-	
fragpull	1	Lacking of input file(fastafile or samfile)!\n	Try 'fragpull --help'.\n	-	genome.fa
fragpull	1	Error happened in opening nope.fa\n	fragpull: nope.fa: No such file or directory\n	-	nope.fa coords.tsv
fragpull	1	Error happened in opening nope.tsv\n	fragpull: nope.tsv: No such file or directory\n	-	genome.fa nope.tsv
fragpull	1	Error happened in opening \n	fragpull: : No such file or directory\n	-	"" coords.tsv
fragpull	1	Error happened in reading adir\n	fragpull: adir: Is a directory\n	-	adir coords.tsv
fragpull	1	Error happened in reading adir\n	fragpull: adir: Is a directory\n	-	genome.fa adir
fragpull	0	>a\nCG\n		-	genome.fa coords.tsv nope.fa more
dimcase	1	Lacking of input file(VCFfile or fastafile)!\n	Try 'dimcase --help'.\n	-	
dimcase	1	Lacking of input file(VCFfile or fastafile)!\n	Try 'dimcase --help'.\n	-	calls.vcf
dimcase	1	Error happened in opening nope.vcf\n	dimcase: nope.vcf: No such file or directory\n	-	nope.vcf in.fa
dimcase	1	Error happened in opening nope.fa\n	dimcase: nope.fa: No such file or directory\n	-	calls.vcf nope.fa
dimcase	1	Error happened in opening \n	dimcase: : No such file or directory\n	-	'' in.fa
dimcase	1	Error happened in reading adir\n	dimcase: adir: Is a directory\n	-	adir nope.fa
dimcase	1	Error happened in reading adir\n	dimcase: adir: Is a directory\n	-	calls.vcf adir
dimcase	0	>a\naC\n		-	calls.vcf in.fa no-such-file
