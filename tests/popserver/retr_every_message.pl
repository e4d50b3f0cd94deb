# Perl's Net::POP3: logs in, then prints every message the server lists as
# "<number> <base64 of the message, LF line ends>", one a line.
#
#     perl retr_every_message.pl PORT
use strict;
use warnings;
use MIME::Base64;
use Net::POP3;

my $pop = Net::POP3->new('127.0.0.1', Port => $ARGV[0], Timeout => 60) or die "connect: $@";
defined $pop->login('alice', 'secret') or die 'login: ' . $pop->message;
my $list = $pop->list or die 'list: ' . $pop->message;
for my $n (sort { $a <=> $b } keys %$list) {
    my $lines = $pop->get($n) or die "get $n: " . $pop->message;
    my $text = join('', @$lines);
    $text =~ s/\r\n/\n/g;
    print "$n ", encode_base64($text, ''), "\n";
}
$pop->quit;
