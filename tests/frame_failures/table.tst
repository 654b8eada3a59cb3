# The frame's argument, open and read failures, and ignored further
# arguments, for every tool: one case a line, tab-separated:
#   tool  status  standard output (\n for a line end)  result  arguments
# run in a fresh copy of this directory (which also holds an empty
# directory "adir"). result is varpin's chr_index_SNP.txt afterwards:
# "kept" the previous result byte for byte (and no temporary file beside
# it), "new" expected_chr_index_SNP.txt, "-" for the other tools.
varpin	1	Lacking of input file(VCFfile or fastafile)!\n	kept	
varpin	1	Lacking of input file(VCFfile or fastafile)!\n	kept	align.tsv
varpin	1	Error happened in opening nope.tsv\n	kept	nope.tsv footprint.vcf
varpin	1	SAM_deal_2 读取结束 5\nError happened in opening no such.vcf\n	kept	align.tsv "no such.vcf"
varpin	1	Error happened in opening \n	kept	"" footprint.vcf
varpin	1	Error happened in reading adir\n	kept	adir footprint.vcf
varpin	1	SAM_deal_2 读取结束 5\nError happened in reading adir\n	kept	align.tsv adir
varpin	0	SAM_deal_2 读取结束 5\nVCF 读取结束\n	new	align.tsv footprint.vcf third fourth
fragpull	1	Lacking of input file(fastafile or samfile)!\n	-	
fragpull	1	Lacking of input file(fastafile or samfile)!\n	-	genome.fa
fragpull	1	Error happened in opening nope.fa\n	-	nope.fa coords.tsv
fragpull	1	Error happened in opening nope.tsv\n	-	genome.fa nope.tsv
fragpull	1	Error happened in opening \n	-	"" coords.tsv
fragpull	1	Error happened in reading adir\n	-	adir coords.tsv
fragpull	1	Error happened in reading adir\n	-	genome.fa adir
fragpull	0	>a\nCG\n	-	genome.fa coords.tsv nope.fa more
dimcase	1	Lacking of input file(VCFfile or fastafile)!\n	-	
dimcase	1	Lacking of input file(VCFfile or fastafile)!\n	-	calls.vcf
dimcase	1	Error happened in opening nope.vcf\n	-	nope.vcf in.fa
dimcase	1	Error happened in opening nope.fa\n	-	calls.vcf nope.fa
dimcase	1	Error happened in opening \n	-	'' in.fa
dimcase	1	Error happened in reading adir\n	-	adir nope.fa
dimcase	1	Error happened in reading adir\n	-	calls.vcf adir
dimcase	0	>a\naC\n	-	calls.vcf in.fa no-such-file
